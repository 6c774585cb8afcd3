a_b = prvo
a-b = drugo
