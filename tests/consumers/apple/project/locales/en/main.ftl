# Greeting with "quotes" */ inside
greeting = Hello, { $name }!
escapes = Say "hi" \ back	tab
percent-plain = 100% sure
percent-spec = 50% off for { $name }
items = { $count ->
    [one] { $count } item
   *[other] { $count } items
}
# Two variables: the count is the second
photos = { $user } has { $count ->
    [0] no photos
    [one] { NUMBER($count) } photo, 100%
   *[other] { $count } photos
}
no-other = { $n ->
    [one] one thing
   *[few] a few things
}
gender = { $g ->
    [male] he
   *[other] they
}
dialog = Dialog
    .title = Title with < & > and 'apostrophe'
multiline =
    first line
    second line
bell = ringring
calls = { $a } and { UPPER($b) }
twice = { $name }, { $name }!
