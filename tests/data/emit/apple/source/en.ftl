### Cases of the Apple targets

# Greeting with */ inside
# and a second line
greeting = Hello, { $name }!
escapes = Tab	"quote" \ back
percent = 100% sure
discount = 50% off for { $name }
# Plural comment
items = { $count ->
    [one] { $count } item
   *[other] { $count } items
}
photos = { $user } added { $count ->
    [0] no photos
    [one] { NUMBER($count) } photo
   *[other] { NUMBER($count, minimumFractionDigits: 1) } photos to { $album }
} at 100%
few-only = { $n ->
    [one] one
   *[few] few
}
gender = { $g ->
    [male] he
   *[female] she
}
pronoun = { $g ->
    [male] he
    [female] she
   *[other] they
}
two-selects = { $a ->
   *[one] x
} and { $b ->
   *[other] y
}
#   
blank-comment = Blank
# Dialog
dialog = Dialog
    .title = Title & <more> 'quoted'
    .hint = Hint
multiline =
    first
    second
bell = ringring
calls = { DATETIME($when) } by { UPPER($who) }
twice = { $name }, { $name }!
count-twice = { $count ->
    [one] { $count } of { $count }
   *[other] many
}
