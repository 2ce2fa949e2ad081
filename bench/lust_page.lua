-- Renders a page of 1000 table rows (a page template mapped over a list of
-- records, a nested row template with conditions) and prints renders per
-- second for Lust, for lust2 when it is available, and for a hand-written
-- Lua renderer of the same page, which is the reference of the ratios.
--
--   build/bin/zel bench/lust_page.lua [seconds per engine]

local Lust = require "Lust"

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
local row = [[<tr><td>$id</td><td>$name</td><td>@if(active)<{{yes}}>else<{{no}}></td><td>@if(score > "50")<{{high}}>else<{{low}}></td></tr>]]

local function by_hand(m)
	local out = { "<h1>", m.title, "</h1>\n<table>\n" }
	for i, r in ipairs(m.rows) do
		if i > 1 then out[#out + 1] = m.nl end
		out[#out + 1] = string.format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>",
			tostring(r.id), r.name, r.active and "yes" or "no",
			tonumber(r.score) > 50 and "high" or "low")
	end
	out[#out + 1] = "\n</table>\n"
	return table.concat(out)
end

local lust = Lust()
lust:define("page", page)
lust:define("page.row", row)
local function with_lust(m) return lust:generate("page", m) end

local with_lust2
local ok, lust2 = pcall(require, "lust2")
if ok then
	local set = lust2 { page, row = row }
	with_lust2 = function(m) return set:gen(m) end
end

-- The best of five windows, so that a busy machine disturbs the figures less.
local function rate(render)
	local best = 0
	for _ = 1, 5 do
		local n, start, elapsed = 0, os.clock(), 0
		repeat
			render(model)
			n = n + 1
			elapsed = os.clock() - start
		until elapsed >= seconds / 5
		best = math.max(best, n / elapsed)
	end
	return best
end

local reference = by_hand(model)
assert(with_lust(model) == reference, "Lust renders a different page")

local base = rate(by_hand)
print(string.format("page of %d rows, %d bytes", #rows, #reference))
print(string.format("%-12s %10.1f renders/s", "by hand", base))
local lust_rate = rate(with_lust)
print(string.format("%-12s %10.1f renders/s  %8.4f of by hand", "Lust", lust_rate, lust_rate / base))
if with_lust2 then
	local same = with_lust2(model) == reference
	local r = rate(with_lust2)
	print(string.format("%-12s %10.1f renders/s  %8.4f of by hand%s", "lust2", r, r / base,
		same and "" or "  (its page differs)"))
	print(string.format("Lust / lust2: %.4f", lust_rate / r))
else
	print("lust2 not available: " .. tostring(lust2))
end
