-- Generates a C header from a Lua description of an API with Lust templates:
-- nested templates, mapping with separators, conditions and callbacks.
--
--   build/bin/zel examples/lust_header.lua

local Lust = require "Lust"

local api = {
	name = "shapes",
	enums = {
		{ name = "shape_kind", values = {
			{ name = "SHAPE_CIRCLE" },
			{ name = "SHAPE_RECT", value = "4" },
			{ name = "SHAPE_POLYGON" },
		} },
	},
	structs = {
		{ name = "point", fields = {
			{ type = "double", name = "x" },
			{ type = "double", name = "y" },
		} },
		{ name = "shape", doc = "A shape: its kind, its origin and its extent.", fields = {
			{ type = "enum shape_kind", name = "kind" },
			{ type = "struct point", name = "origin" },
			{ type = "double", name = "extent", count = "2" },
		} },
	},
	functions = {
		{ ret = "double", name = "shape_area", params = {
			{ type = "const struct shape *", name = "s" },
		} },
		{ ret = "void", name = "shape_move", params = {
			{ type = "struct shape *", name = "s" },
			{ type = "double", name = "dx" },
			{ type = "double", name = "dy" },
		} },
		{ ret = "int", name = "shape_count", params = {} },
		_separator = "\n",
	},
}

local lust = Lust()

-- The third argument turns the backslash-n escapes into line feeds.
-- Names below "header" find each other relatively: "@structs:struct"
-- inside "header" applies "header.struct".
lust:define("header", [[
/* $<name>.h: generated, do not edit. */
#ifndef $guard
#define $guard

@map{enums, _separator="\n"}:enum
@map{structs, _separator="\n"}:struct
@functions:function

#endif /* $guard */
]], true)

lust:define("header.enum", [[
enum $name {
	@values:value
};
]])

lust:define("header.enum.value", [[$name@if(value)<{{ = $value}}>]])

lust:define("header.struct", [[
@if(doc)<{{/* $doc */
}}>struct $name {
	@fields:field
};
]])

lust:define("header.struct.field", [[$type $name@if(count)<{{[$count]}}>;]])

lust:define("header.function",
	[[$ret $name(@if(length{params} > "0")<map{params, _separator=", "}:param>else<{{void}}>);]])

lust:define("header.function.param", [[$type $name]])

-- Callbacks shape the environment a template sees without touching the
-- model: the include guard, and separators for the lists.
lust:register("header", function(env)
	env.guard = env.name:upper() .. "_H"
	return env
end)

lust:register("header.enum", function(env)
	local values = {}
	for i, v in ipairs(env.values) do values[i] = v end
	values._separator = ",\n"
	env.values = values
	return env
end)

lust:register("header.struct", function(env)
	local fields = {}
	for i, f in ipairs(env.fields) do fields[i] = f end
	fields._separator = "\n"
	env.fields = fields
	return env
end)

local functions = 0
lust:register("header.function", function() functions = functions + 1 end, "start")

io.write(lust:generate("header", api))
print(string.format("/* %d functions declared */", functions))
