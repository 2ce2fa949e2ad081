-- Renders a page of 1000 table rows with lust2 (a table template mapped over
-- a list of records, a nested row template with conditions) and with a
-- hand-written Lua function that builds the same page with table.concat,
-- the practical limit. Prints renders per second and the ratio of the times
-- lust2 / hand-written; when the Lust engine loads, also Lust / lust2.
--
--   build/bin/zel bench/lust2_page.lua [seconds per renderer]

local lust2 = require "lust2"

local seconds = tonumber(arg and arg[1]) or 1

local rows = {}
for i = 1, 1000 do
    rows[i] = { id = i, name = "item " .. i, active = i % 3 == 0, score = (i * 37) % 100 }
end
local model = { title = "Inventory", rows = rows, nl = "\n" }

local page = [[<h1>$title</h1>
<table>
@map{rows, _separator=nl}:row
</table>
]]
-- the same page with the rows indented, which lust2 does by post-processing
-- the mapped text
local indented = page:gsub("\n@map", "\n  @map")
local row = [[<tr><td>$id</td><td>$name</td><td>@if(active)<{{yes}}>else<{{no}}></td><td>@if(score > "50")<{{high}}>else<{{low}}></td></tr>]]

local function by_hand(m, indent)
    local lead = "\n" .. (indent or "")
    local out, n = { "<h1>", tostring(m.title), "</h1>\n<table>", lead }, 4
    local list = m.rows
    for i = 1, #list do
        local r = list[i]
        if i > 1 then
            n = n + 1; out[n] = lead
        end
        n = n + 1
        out[n] = "<tr><td>" .. tostring(r.id) .. "</td><td>" .. tostring(r.name) .. "</td><td>"
            .. (r.active and "yes" or "no") .. "</td><td>" .. (r.score > 50 and "high" or "low")
            .. "</td></tr>"
    end
    n = n + 1; out[n] = "\n</table>\n"
    return table.concat(out)
end

local set = lust2{ page, row = row }
local indented_set = lust2{ indented, row = row }
local function with_lust2(m) return set:gen(m) end
local function with_lust2_indented(m) return indented_set:gen(m) end
local function by_hand_indented(m) return by_hand(m, "  ") end

-- renders per second of each renderer: the best of several rounds of
-- processor time, the renderers taking turns, which keeps the ratios steady
-- on a shared machine
local function rates(...)
    local renders, best = { ... }, {}
    for k = 1, #renders do
        best[k] = 0
    end
    for _ = 1, 5 do
        for k, render in ipairs(renders) do
            local n, start, elapsed = 0, os.clock(), 0
            repeat
                render(model)
                n = n + 1
                elapsed = os.clock() - start
            until elapsed >= seconds / 5
            if n / elapsed > best[k] then
                best[k] = n / elapsed
            end
        end
    end
    return unpack(best)
end

local reference = by_hand(model)
assert(with_lust2(model) == reference, "lust2 renders a different page")
assert(with_lust2_indented(model) == by_hand_indented(model), "lust2 renders a different indented page")

local hand, mine = rates(by_hand, with_lust2)
print(string.format("page of %d rows, %d bytes", #rows, #reference))
print(string.format("%-24s %10.1f renders/s", "hand-written", hand))
print(string.format("%-24s %10.1f renders/s", "lust2", mine))
print(string.format("lust2 / hand-written: %.2f (time per render; goal at most 2)", hand / mine))

local hand_indented, mine_indented = rates(by_hand_indented, with_lust2_indented)
print(string.format("%-24s %10.1f renders/s", "hand-written, indented", hand_indented))
print(string.format("%-24s %10.1f renders/s", "lust2, indented", mine_indented))
print(string.format("indented lust2 / hand-written: %.2f", hand_indented / mine_indented))

local has_lust, Lust = pcall(require, "Lust")
if has_lust then
    local lust = Lust()
    lust:define("page", page)
    lust:define("page.row", row)
    local function with_lust(m) return lust:generate("page", m) end
    local same = with_lust(model) == reference
    local theirs, again = rates(with_lust, with_lust2)
    print(string.format("%-24s %10.1f renders/s%s", "Lust", theirs, same and "" or "  (its page differs)"))
    print(string.format("Lust / lust2: %.2f (time per render)", again / theirs))
else
    print("Lust not available: " .. tostring(Lust))
end
