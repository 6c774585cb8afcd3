greeting = Hallo, { $name }!
