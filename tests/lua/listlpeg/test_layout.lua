-- Program layouts: what each constructor, operator and the grammar compiler
-- emits, compared slot by slot through listlpeg.print.
local H = require "tests.lua.listlpeg.helpers"

local PRELUDE = [[
local m = require "listlpeg"
local P, S, R, C, Cc, Cp, L, V, Ct, Cs, Cmt, Cb, Cg, Carg, Cf =
  m.P, m.S, m.R, m.C, m.Cc, m.Cp, m.L, m.V, m.Ct, m.Cs, m.Cmt, m.Cb, m.Cg, m.Carg, m.Cf
]]

local CASES = {
  { "P(255)", [[
listlpeg: []
00: any * 255-> FAIL
01: end 
]] },
  { "P(256)", [[
listlpeg: []
00: any * 255-> FAIL
01: any * 1-> FAIL
02: end 
]] },
  { "P(-1)", [[
listlpeg: []
00: any * 1-> 2
01: fail 
02: end 
]] },
  { "P(-300)", [[
listlpeg: []
00: any * 255-> 4
01: choice -> 4 (255)
02: any * 45-> FAIL
03: failtwice 
04: end 
]] },
  { "P(false)", [[
listlpeg: []
00: fail 
01: end 
]] },
  { [[S"a"]], [[
listlpeg: []
00: char 'a'-> FAIL
01: end 
]] },
  { [[R("az","09")]], [[
listlpeg: []
00: set [(30-39)(61-7a)]-> FAIL
05: end 
]] },
  { "R()", [[
listlpeg: []
00: set []-> FAIL
05: end 
]] },
  { [[L"if"]], [[
listlpeg: [1 = if  ]
00: string 1-> FAIL
02: end 
]] },
  { [[L(P"")]], [[
listlpeg: [1 =   ]
00: string 1-> FAIL
02: end 
]] },
  { [[L(V"x")]], [[
listlpeg: [1 = x  ]
00: open 
01: open_call -> 1
02: close 
03: end 
]] },
  { "P(3)*P(4)", [[
listlpeg: []
00: any * 7-> FAIL
01: end 
]] },
  { "P(200)*P(100)", [[
listlpeg: []
00: any * 255-> FAIL
01: any * 45-> FAIL
02: end 
]] },
  { [[S"ab"+S"cd"]], [[
listlpeg: []
00: set [(61-64)]-> FAIL
05: end 
]] },
  { [[S"abc"-S"b"]], [[
listlpeg: []
00: set [(61)(63)]-> FAIL
05: end 
]] },
  { [[P(1)+P"a"]], [[
listlpeg: []
00: any * 1-> 2
01: jmp -> 3
02: char 'a'-> FAIL
03: end 
]] },
  { [[P(1)-P"a"]], [[
listlpeg: []
00: char 'a'-> 2
01: fail 
02: any * 1-> FAIL
03: end 
]] },
  { [[L(P"a"*P(1)) + L(P"a"*P(2))]], [[
listlpeg: []
00: open 
01: char 'a'-> 6
02: choice -> 6 (1)
03: any * 1-> FAIL
04: notany (!.) -> FAIL
05: commit -> 8
06: char 'a'-> FAIL
07: any * 2-> FAIL
08: close 
09: end 
]] },
  { [[L"a"+L"ab"]], [[
listlpeg: [1 = a  2 = ab  ]
00: string 1-> 3
02: jmp -> 5
03: string 2-> FAIL
05: end 
]] },
  { "P(1)^0", [[
listlpeg: []
00: anyspan (.*) 
01: end 
]] },
  { [[L(P"x"*V"y")^0]], [[
listlpeg: [1 = y  ]
00: choice -> 5 (0)
01: open 
02: char 'x'-> FAIL
03: open_call -> 1
04: partialclosecommit -> 2
05: end 
]] },
  { [[P"a"^-2]], [[
listlpeg: []
00: char 'a'-> 2
01: char 'a'-> 2
02: end 
]] },
  { [[C(P"a")*P"bc"]], [[
listlpeg: []
00: char 'a'-> FAIL
01: fullcapture simple(n = 1)  (off = 0)
02: char 'b'-> FAIL
03: char 'c'-> FAIL
04: end 
]] },
  { [[Cp()*P"abc"]], [[
listlpeg: []
00: char 'a'-> FAIL
01: char 'b'-> FAIL
02: char 'c'-> FAIL
03: emptycapture position(n = 3)  (off = 0)
04: end 
]] },
  { [[P"a"*P"x"+P"b"*P"y"+P"c"]], [[
listlpeg: []
00: char 'a'-> 3
01: char 'x'-> FAIL
02: jmp -> 7
03: char 'b'-> 6
04: char 'y'-> FAIL
05: jmp -> 7
06: char 'c'-> FAIL
07: end 
]] },
  { [[P{"S", S = P"a" * V"S" + P"b"}]], [[
listlpeg: [1 = S  ]
00: call -> 2
01: jmp -> 7
02: char 'a'-> 5
03: jmp -> 2
04: jmp -> 6
05: char 'b'-> FAIL
06: ret 
07: end 
]] },
  { [[Cc(1,nil,"x")]], [[
listlpeg: [1 = 1  2 = x  ]
00: opencapture group(n = 0)  (off = 0)
01: emptycaptureidx constant(n = 0)  (off = 1)
02: emptycaptureidx constant(n = 0)  (off = 0)
03: emptycaptureidx constant(n = 0)  (off = 2)
04: closecapture close(n = 0)  (off = 0)
05: end 
]] },
  { "Cc()", [[
listlpeg: []
00: end 
]] },
  { [[Cb"k"]], [[
listlpeg: [1 = k  ]
00: emptycaptureidx backref(n = 0)  (off = 1)
01: end 
]] },
  { "Carg(3)", [[
listlpeg: []
00: emptycapture argument(n = 0)  (off = 3)
01: end 
]] },
  { [[P"ab"/print]], [[
listlpeg: [1 = function  ]
00: char 'a'-> FAIL
01: char 'b'-> FAIL
02: fullcapture function(n = 2)  (off = 1)
03: end 
]] },
  { [[-P"a"]], [[
listlpeg: []
00: char 'a'-> 2
01: fail 
02: end 
]] },
  { [[#P"a"]], [[
listlpeg: []
00: choice -> 3 (0)
01: char 'a'-> FAIL
02: back_commit -> 4
03: fail 
04: end 
]] },
  { [[-(P"a"*P"b")]], [[
listlpeg: []
00: char 'a'-> 4
01: choice -> 4 (1)
02: char 'b'-> FAIL
03: failtwice 
04: end 
]] },
  { [[P"ab"^1]], [[
listlpeg: []
00: char 'a'-> FAIL
01: char 'b'-> FAIL
02: choice -> 6 (0)
03: char 'a'-> FAIL
04: char 'b'-> FAIL
05: partial_commit -> 3
06: end 
]] },
  { [[S"ab"^2]], [[
listlpeg: []
00: set [(61-62)]-> FAIL
05: set [(61-62)]-> FAIL
10: span [(61-62)]
15: end 
]] },
  { [[(P"a"*V"x")^1]], [[
listlpeg: [1 = x  ]
00: char 'a'-> FAIL
01: open_call -> 1
02: choice -> 6 (0)
03: char 'a'-> FAIL
04: open_call -> 1
05: partial_commit -> 3
06: end 
]] },
  { [[L(P"a"*P(1))/print]], [[
listlpeg: [1 = function  ]
00: open 
01: char 'a'-> FAIL
02: any * 1-> FAIL
03: notany (!.) -> FAIL
04: fullcapture function(n = 2)  (off = 1)
05: close 
06: end 
]] },
  { "function() end", [[
listlpeg: [1 = function  ]
00: opencapture runtime(n = 0)  (off = 1)
01: closeruntime close(n = 0)  (off = 0)
02: end 
]] },
  { [[m.span("ab")]], [[
listlpeg: []
00: func 
03: end 
]] },
  { [[L(P"a")^1]], [[
listlpeg: [1 = a  ]
00: string 1-> FAIL
02: string 1-> 5
04: jmp -> 2
05: end 
]] },
  { [[P"a"^-1 * Cp() * P"x"]], [[
listlpeg: []
00: char 'a'-> 1
01: char 'x'-> FAIL
02: emptycapture position(n = 1)  (off = 0)
03: end 
]] },
  { [[(P"a" * Cc(1))^-1 * Cp() * P"x"]], [[
listlpeg: [1 = 1  ]
00: char 'a'-> 2
01: emptycaptureidx constant(n = 0)  (off = 1)
02: char 'x'-> FAIL
03: emptycapture position(n = 1)  (off = 0)
04: end 
]] },  -- a test that lands on a capture run: the run is entered only at its start
  { "(P'a' * Cc(1))^-1 * Cp() * P'x' * Cp()", [[
listlpeg: [1 = 1  ]
00: char 'a'-> 2
01: emptycaptureidx constant(n = 0)  (off = 1)
02: char 'x'-> FAIL
03: emptycapture position(n = 1)  (off = 0)
04: emptycapture position(n = 0)  (off = 0)
05: end 
]] },
  -- environments: the first operand's table is adopted, later ones appended
  { "Cc('a') * (Cc('b') * Cc('c')) * Cb('d')", [[
listlpeg: [1 = a  2 = b  3 = c  4 = d  ]
00: emptycaptureidx constant(n = 0)  (off = 1)
01: emptycaptureidx constant(n = 0)  (off = 2)
02: emptycaptureidx constant(n = 0)  (off = 3)
03: emptycaptureidx backref(n = 0)  (off = 4)
04: end 
]] },
  -- captures move behind the check that follows them
  { "Cg(Cc(true) * L'x', 'name')", [[
listlpeg: [1 = name  2 = boolean  3 = x  ]
00: string 3-> FAIL
02: opencapture group(n = 1)  (off = 1)
03: emptycaptureidx constant(n = 1)  (off = 2)
04: closecapture close(n = 0)  (off = 0)
05: end 
]] },
  -- the data of a set or of a func before a capture is not a capture,
  -- whatever its bytes (0x12 is the opcode of emptycapture)
  { [[S"\193\196" * Cp() * P"a"]], [[
listlpeg: []
00: set [(c1)(c4)]-> FAIL
05: char 'a'-> FAIL
06: emptycapture position(n = 1)  (off = 0)
07: end 
]] },
  { [[m.span("\18") * Cp() * P"a"]], [[
listlpeg: []
00: func 
03: char 'a'-> FAIL
04: emptycapture position(n = 1)  (off = 0)
05: end 
]] },
}

-- One child run prints every layout, each after a marker line.
local code = { PRELUDE }
for i, case in ipairs(CASES) do
  code[#code + 1] = string.format("io.write(%q) io.flush() m.print(%s)\n", "@@" .. i .. "\n", case[1])
end
code[#code + 1] = "io.write('@@0\\n')\n"
local out = H.output(table.concat(code))
local got = {}
for i, body in out:gmatch("@@(%d+)\n(.-)%f[@]") do
  got[tonumber(i)] = body
end
for i, case in ipairs(CASES) do
  H.eq(got[i], case[2], case[1])
end
H.done()
