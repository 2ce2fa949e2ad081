package = "zel_probe"
version = "1.0-1"
source = { url = "." }
description = {
   summary = "The fixture C module of ZelLuaImpl's LuaRocks test",
   license = "MIT",
}
dependencies = { "lua >= 5.1, < 5.2" }
build = {
   type = "builtin",
   modules = { zel_probe = "zel_probe.c" },
}
