items = { $count ->
    [one] { $count } Element
   *[other] { $count } Elemente
}
