# Greeting
greeting = Hello, { $name }!
items = { $count ->
    [one] { $count } item
   *[other] { $count } items
}
