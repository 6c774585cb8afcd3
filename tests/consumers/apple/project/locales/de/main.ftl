greeting = Hallo, { $name }!
items = { $count ->
    [one] { $count } Element
   *[other] { $count } Elemente
}
only-de = Nur auf Deutsch
