local H = require "tests.lua.codepeg2.helpers"
local Tokenlist = require "codepeg2.Tokenlist"
local Stack = require "codepeg2.Stack"
local Rulestack = require "codepeg2.Rulestack"

local eq, ok, raises, test = H.eq, H.ok, H.raises, H.test

test("Tokenlist operations", function()
  local init = { extra = 1 }
  local tl = Tokenlist(init)
  ok(tl == init and getmetatable(tl) == Tokenlist, "init table becomes the instance")
  eq({ tl.tokens, tl.rules }, { {}, {} }, "starts empty")
  tl:append("A", "r1")
  tl:append("B", "r2")
  tl:append("A", "r1")
  tl:append("A", "r2")
  tl:append("C", "r1")
  eq({ tl.tokens, tl.rules }, { { "A", "B", "A", "C" }, { "r1", "r2", "r2", "r1" } }, "duplicates skipped")
  eq({ tl:findtoken("A"), tl:findtoken("C"), tl:findtoken("Z") }, { 1, 4 }, "findtoken")
  eq({ tl:token(-1), tl:rule(-1), tl:token(2), tl:rule(-4), tl:token(-5) }, { "C", "r1", "B", "r1" }, "indexing")
  tl:remove("r1")
  eq({ tl.tokens, tl.rules }, { { "B", "A" }, { "r2", "r2" } }, "remove drops every pair of the rule")
  tl:remove("absent")
  eq(#tl.tokens, 2, "removing an absent rule")
  tl:clear()
  eq({ tl.tokens, tl.rules }, { {}, {} }, "clear")
  ok(getmetatable(Tokenlist()) == Tokenlist, "without init table")
end)

test("Tokenlist print layout", function()
  local tl = Tokenlist()
  for i = 1, 10 do
    tl:append(i == 10 and "A_VERY_LONG_TOKEN_NAME" or "T" .. i, "rule" .. i)
  end
  local lines = H.capture(function() tl:print() end)
  eq(#lines, 10, "one line per pair")
  eq(lines[1], " 1  T1             rule1", "padded entry")
  eq(lines[10], "10  A_VERY_LONG_TOKEN_NAMErule10", "long name not padded")
end)

test("Stack operations", function()
  local st = Stack()
  eq(st.idx, 0, "empty")
  st:push("a")
  st:push("b")
  st:push("c")
  eq({ st.idx, st[1], st[2], st[3] }, { 3, "a", "b", "c" }, "push")
  st:pop()
  eq({ st.idx, st[3] }, { 2, nil }, "pop clears the entry")
  st:push("d")
  st:set(1)
  eq({ st.idx, st[1], st[2], st[3] }, { 1, "a", nil, nil }, "set cuts back")
  st:set(1)
  eq(st.idx, 1, "set to the same height")
  raises(function() st:set(2) end, "grow", "set never grows")
end)

-- Drives a rule stack the way a tracking parser does for the token list
-- A B C and the grammar  s <- x / y ;  x <- A B D ;  y <- A B C.
test("Rulestack keeps the path of the furthest point", function()
  local rs = Rulestack()
  local A, B, C = { token = "A" }, { token = "B" }, { token = "C" }
  rs:push(1, "s")
  rs:push(1, "x")
  rs:tokentry(1, "A"); rs:tokenmatch(1, "A", A)
  rs:tokentry(2, "B"); rs:tokenmatch(2, "B", B)
  rs:tokentry(3, "D")
  eq({ rs.toklistidx, rs.tokenlist.tokens, rs.tokenlist.rules }, { 3, { "D" }, { "x" } }, "furthest slot")
  rs:popfail(1, "x")
  eq(rs.stackidx, 1, "popfail lowers the depth")
  rs:push(1, "y")
  eq({ rs.stackidx, rs:top() }, { 2, "y" }, "new rule on top")
  rs:tokentry(1, "A"); rs:tokenmatch(1, "A", A)
  rs:tokentry(2, "B"); rs:tokenmatch(2, "B", B)
  rs:tokentry(3, "C")
  eq(rs.tokenlist.tokens, { "D", "C" }, "both tries at the furthest slot")
  eq(rs.tokenlist.rules, { "x", "y" }, "with their rules")
  rs:tokenmatch(3, "C", C)
  eq(rs.lastmatch, { idx = 3, tok = C, rule = "y" }, "last match")
  rs:popmatch(4, "y")
  eq({ rs.tokenlist.tokens, rs.tokenlist.rules }, { { "D" }, { "x" } }, "matched rule leaves the slot")
  rs:popmatch(4, "s")
  eq(rs.stackidx, 0, "all closed")
  local last = rs:laststack()
  eq({ last.idx, last[1], last[2] }, { 2, "s", "y" }, "last stack")
end)

test("Rulestack swap and checkidx", function()
  local rs = Rulestack()
  rs:push(1, "a")
  rs:push(1, "b")
  -- Without a match since the last exchange nothing is swapped.
  rs:checkidx(1, "x")
  ok(rs.stacks[1][2] == "b" and rs.tokidxs[1] == 1, "no swap when nothing matched")
  rs.matched = true
  local first = rs.stacks[1]
  rs:checkidx(5, "x")
  ok(rs.stacks[2] == first, "swap at a further position")
  eq({ rs.tokidxs[1], rs.tokidxs[2] }, { 0, 1 }, "token positions exchanged")
  eq({ rs.stacks[1].idx, rs.stacks[1][1], rs.stacks[1][2] }, { 2, "a", "b" }, "path copied")
  eq(rs.matched, false, "matched reset")
  -- Backtracking behind a further saved stack only rewinds the position.
  rs.tokidxs = { 4, 6 }
  rs.matched = true
  rs:checkidx(2, "x")
  eq({ rs.tokidxs[1], rs.tokidxs[2] }, { 2, 6 }, "rewound")
  ok(rs.stacks[2] == first, "not swapped")
  -- Backtracking when the current stack is the further one keeps it safe.
  rs.tokidxs = { 6, 4 }
  rs:checkidx(2, "x")
  eq({ rs.tokidxs[1], rs.tokidxs[2] }, { 4, 6 }, "swapped back")
  ok(rs.stacks[1] == first, "current stack exchanged")
  rs.tokidxs = { 3, 3 }
  ok(rs:laststack() == rs.stacks[2], "equal positions: saved stack")
  rs.tokidxs = { 4, 3 }
  ok(rs:laststack() == rs.stacks[1], "current further")
end)

test("Rulestack print", function()
  local rs = Rulestack()
  rs:push(1, "first")
  rs:push(2, "second")
  rs:popfail(2, "second")
  local lines = H.capture(function() rs:print() end)
  eq(lines, {
    "\t___ 1 is equal or further",
    "\t___ tok: 2  idx: 2",
    "\t___ 1 first                   <----------",
    "\t___ 2 second                  ",
    "",
  }, "dump")
end)

H.finish()
