-- Runs the release-notes example and checks the document it prints.
local H = require "tests.lua.lust2.helpers"

local lines, ok, err = H.capture(dofile, "examples/lust2_report.lua")
H.ok(ok, "example runs" .. ": " .. tostring(err))

local expected = [[
# zel-notes 2.1.0

Released on 2026-12-22 by Ada, Brook, Chen.

A maintenance release with one change to the file format.

## Features (2 changes)

- Templates compile into one Lua chunk (#42)
- Indented insertions keep their indentation
  an insertion after a line break and spaces takes them as its indentation
  a value of several lines
  has each of them indented

## Fixes (one change)

- **breaking** Dates are written in ISO 8601 (#51)

## Known issues

1. Very deep nesting is refused by the parser
]]

H.eq(#lines, 1, "one document printed")
H.eq(lines[1], expected, "document")

H.finish()
