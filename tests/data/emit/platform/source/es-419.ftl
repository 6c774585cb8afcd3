welcome = Hola, { $name }
only-here = solo aquí
