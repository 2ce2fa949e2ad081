-- Runs examples/lust_header.lua and checks the header it writes.

local h = require "tests.lua.lust.helpers"

local expected = [[
/* shapes.h: generated, do not edit. */
#ifndef SHAPES_H
#define SHAPES_H

enum shape_kind {
	SHAPE_CIRCLE,
	SHAPE_RECT = 4,
	SHAPE_POLYGON
};

struct point {
	double x;
	double y;
};

/* A shape: its kind, its origin and its extent. */
struct shape {
	enum shape_kind kind;
	struct point origin;
	double extent[2];
};

double shape_area(const struct shape * s);
void shape_move(struct shape * s, double dx, double dy);
int shape_count(void);

#endif /* SHAPES_H */
/* 3 functions declared */
]]

h.case("lust_header example output", function()
	local chunk = assert(loadfile("examples/lust_header.lua"))
	local out = {}
	local function write(...)
		for i = 1, select("#", ...) do out[#out + 1] = tostring((select(i, ...))) end
	end
	local env = setmetatable({
		io = setmetatable({ write = write }, { __index = io }),
		print = function(...) write(...) write("\n") end,
	}, { __index = _G })
	setfenv(chunk, env)
	chunk()
	h.eq(table.concat(out), expected, "generated header")
end)

h.finish()
