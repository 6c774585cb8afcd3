# Hola
greeting = Hola, { $name }!
only-es = Solo en español
