welcome = 你好 { $name }
