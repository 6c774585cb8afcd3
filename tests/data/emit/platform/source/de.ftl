### Resource comment
-brand = Lingrove

# Greeting shown -- at start
welcome = Hallo, { $name }, welcome to { -brand }!
welcome-title = Welcome
# Shown with the count
items = { $count ->
    [one] Ein Ding
   *[other] { $count } items
}
exact = { $n ->
    [0] No items
    [one] Ein Ding
   *[other] { $n } items
}
gender = { $g ->
    [male] He has { $n } files
    [female] She has { $n } files
   *[other] They have { $n } files
}
noother = { $n ->
    [one] just one
   *[few] a few { $n }
}
two-selects = { $a ->
    [one] one a
   *[other] many a
} and { $b ->
    [one] one b
   *[other] many b
}
counted = { $user } has { NUMBER($count) } items
dated = Sent { DATETIME($when) } by { $user }
noarg = Now { NOW() }
percent = { $n } is 50% off
plain-percent = 50% off
quotes = It's "quoted" & <b>bold</b> \ back
padded = {"  "}two  spaces{" "}
inner = inner spaces only
multi = line one
    line two
braces = Braces {"{"}lit{"}"} { $x }
lead = { $count } files
startq = ?question and @at
ats = @home ? not first
#   spaced  --  comment  
login = Log in
    .title = Sign in here
    .aria-label = Log in button
login_title = Duplicate key
a_b = underscore
ref = See { welcome-title }
empty = {""}
