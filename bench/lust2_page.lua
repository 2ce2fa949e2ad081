-- Renders a page of 1000 table rows with lust2 (a table template mapped over
-- a list of records, a nested row template with conditions) and with a
-- hand-written Lua function that builds the same page with table.concat,
-- the practical limit, unindented and with the rows indented. Each pair of
-- renderers runs in interleaved rounds, each timed run after a full garbage
-- collection, their texts compared every round; printed are the renders
-- per second and the least and median ratio of the times per render, with
-- the goal each is held to. A third page, indented, has 2000 rows whose
-- values hold line feeds of their own. When the Lust engine loads, also
-- Lust / lust2.
--
--   build/bin/zel bench/lust2_page.lua [seconds per comparison]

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

-- The indented page of 2000 rows whose note has two lines: the line feed of
-- every note is indented too, which the hand-written function does with one
-- gsub per note.
local note_rows = {}
for i = 1, 2000 do
    note_rows[i] = { id = i, active = i % 3 == 0, note = "note " .. i .. "\nchecked by " .. (i % 7) }
end
local note_model = { title = "Notes", rows = note_rows, nl = "\n" }
local note_row = [[<tr><td>$id</td><td>$note</td><td>@if(active)<{{yes}}>else<{{no}}></td></tr>]]

local function notes_by_hand(m)
    local lead = "\n  "
    local out, n = { "<h1>", tostring(m.title), "</h1>\n<table>", lead }, 4
    local list = m.rows
    for i = 1, #list do
        local r = list[i]
        if i > 1 then
            n = n + 1; out[n] = lead
        end
        n = n + 1
        out[n] = "<tr><td>" .. tostring(r.id) .. "</td><td>" .. r.note:gsub("\n", lead) .. "</td><td>"
            .. (r.active and "yes" or "no") .. "</td></tr>"
    end
    n = n + 1; out[n] = "\n</table>\n"
    return table.concat(out)
end

local set = lust2{ page, row = row }
local notes_set = lust2{ indented, row = note_row }
local function with_lust2_notes(m) return notes_set:gen(m) end
local indented_set = lust2{ indented, row = row }
local function with_lust2(m) return set:gen(m) end
local function with_lust2_indented(m) return indented_set:gen(m) end
local function by_hand_indented(m) return by_hand(m, "  ") end

-- Times `reps` renders of the model, after a full collection so that no
-- renderer pays for another's garbage; returns seconds per render and the
-- last text rendered.
local function timed(render, reps, m)
    m = m or model
    collectgarbage()
    collectgarbage()
    local text
    local start = os.clock()
    for _ = 1, reps do
        text = render(m)
    end
    return (os.clock() - start) / reps, text
end

-- renders enough times to fill about `seconds` / (2 * rounds) of processor time
local rounds = 15
local function calibrate(render, m)
    local reps = 1
    while true do
        local t = timed(render, reps, m)
        if t * reps >= seconds / (4 * rounds) then
            return math.max(1, math.floor(reps * seconds / (2 * rounds) / (t * reps)))
        end
        reps = reps * 2
    end
end

local function median(list)
    local sorted = { unpack(list) }
    table.sort(sorted)
    local k = #sorted
    return k % 2 == 1 and sorted[(k + 1) / 2] or (sorted[k / 2] + sorted[k / 2 + 1]) / 2
end

-- Rounds in which the two renderers take turns, the order swapped every
-- round; each round gives the ratio of their times per render. Prints the
-- least and the median ratio, and the goal held to; fails when a round's
-- texts differ.
local function compare(label, reference, candidate, goal, m)
    local reps = math.max(calibrate(reference, m), calibrate(candidate, m))
    local ratios, best_ref, best_cand = {}, math.huge, math.huge
    for round = 1, rounds do
        local tr, tc, a, b
        if round % 2 == 1 then
            tr, a = timed(reference, reps, m)
            tc, b = timed(candidate, reps, m)
        else
            tc, b = timed(candidate, reps, m)
            tr, a = timed(reference, reps, m)
        end
        assert(a == b, label .. ": the two renderers give different texts")
        ratios[round] = tc / tr
        best_ref, best_cand = math.min(best_ref, tr), math.min(best_cand, tc)
    end
    table.sort(ratios)
    print(string.format("%-34s %8.1f vs %8.1f renders/s; ratio min %.2f, median %.2f (goal: %s)",
        label, 1 / best_cand, 1 / best_ref, ratios[1], median(ratios), goal))
end

local reference = by_hand(model)
assert(with_lust2(model) == reference, "lust2 renders a different page")
assert(with_lust2_indented(model) == by_hand_indented(model), "lust2 renders a different indented page")
assert(with_lust2_notes(note_model) == notes_by_hand(note_model), "lust2 renders a different page of notes")
assert(select(2, notes_by_hand(note_model):gsub("\n  checked by", "")) == #note_rows, "every note's second line is indented")

print(string.format("page of %d rows, %d bytes; %d rounds", #rows, #reference, rounds))
compare("lust2 / hand-written", by_hand, with_lust2, "at most 2")
compare("indented lust2 / hand-written", by_hand_indented, with_lust2_indented, "at most 1.4")
compare("indented notes lust2 / hand-written", notes_by_hand, with_lust2_notes, "at most 1.2", note_model)

local has_lust, Lust = pcall(require, "Lust")
if has_lust then
    local lust = Lust()
    lust:define("page", page)
    lust:define("page.row", row)
    local function with_lust(m) return lust:generate("page", m) end
    if with_lust(model) == reference then
        compare("Lust / lust2", with_lust2, with_lust, "none")
    else
        print("Lust renders a different page: not compared")
    end
else
    print("Lust not available: " .. tostring(Lust))
end
