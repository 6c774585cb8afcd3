# Fluent string literals: what a Fluent runtime prints for each message is the text every
# consumer must read.

nbsp = a{"\u00A0"}b
quote = say {"\""}hi{"\""}
path = C:{"\\"}dir
smile = {"\U01F600"} and {"\u00e9"}
raw = {"\\u0041"}
brace = {"{"}x{"}"} it's
mixed = {"\\\""} end { $user }
