-- Parsing throughput of DSL-generated parsers against plain LPeg grammars
-- written by hand for the same languages (bench/dsl_languages.lua: the
-- calculator of examples/dsl_calc.lua, a JSON-like data language, a
-- statement language with eight operator levels, and variants of the last
-- two whose anonymous tokens the trees must record or pass on), each on a
-- generated source of about 200 KB; the time of a parse that fails at the
-- end of the text, message included, against a good parse of the same
-- text; and, for the calculator, printing a tree back.
--
-- Every round times every case once, in turn; the figures are the least and
-- the median time over the rounds.
--
-- Run from the repository root: zel bench/dsl_parse.lua [kilobytes [rounds]]
local languages = assert(loadfile("bench/dsl_languages.lua"))()

local target_kb = tonumber((...)) or 200
local rounds = tonumber((select(2, ...))) or 9

local function same(a, b)
	if type(a) ~= "table" or type(b) ~= "table" then return a == b end
	for k, v in pairs(a) do
		if not same(v, b[k]) then return false end
	end
	for k in pairs(b) do
		if a[k] == nil then return false end
	end
	return true
end

local function seconds(f)
	collectgarbage()
	local start = os.clock()
	f()
	return os.clock() - start
end

local function stats(times)
	local sorted = {}
	for i, t in ipairs(times) do sorted[i] = t end
	table.sort(sorted)
	local n = #sorted
	local median = n % 2 == 1 and sorted[(n + 1) / 2] or (sorted[n / 2] + sorted[n / 2 + 1]) / 2
	return sorted[1], median
end

-- A source of about the wanted size, scaled from a sample.
local function sized_source(lang)
	local sample = 200
	local count = math.ceil(sample * target_kb * 1024 / #lang.generate(sample, 1))
	local source = lang.generate(count, 1)
	count = math.ceil(count * target_kb * 1024 / #source)
	return lang.generate(count, 1), count
end

local cases = {}
for _, lang in ipairs(languages) do
	local parser, plain = lang.parser(), lang.plain()
	local source, count = sized_source(lang)
	local tree = assert(parser:parse(source), lang.name .. ": the DSL parser accepts the source")
	assert(same(plain:match(source), tree), lang.name .. ": both parsers build the same tree")
	-- the text without its last character fails at its end, after the whole
	-- text was read; the message is made each time (the second parser that
	-- explains failures is built by the first one)
	local bad = source:gsub("%S%s*$", "")
	assert(not pcall(parser.parse, parser, bad), lang.name .. ": the faulty source fails")
	cases[#cases + 1] = {
		-- only the calculator's tree is kept, for printing: the others would
		-- make every collection of the rounds longer
		lang = lang, parser = parser, source = source, tree = lang.formats and tree, count = count,
		dsl = function() parser:parse(source) end,
		plain = function() plain:match(source) end,
		bad = function() pcall(parser.parse, parser, bad) end,
		times = {dsl = {}, plain = {}, bad = {}},
	}
end

local order = {"dsl", "plain", "bad"}
for round = 1, rounds do
	for _, case in ipairs(cases) do
		-- the order of the cases turns from round to round
		for k = 0, #order - 1 do
			local which = order[(round + k) % #order + 1]
			local times = case.times[which]
			times[#times + 1] = seconds(case[which])
		end
	end
end

local function ms(t) return t * 1000 end

print(("%d rounds; times in ms, least and median"):format(rounds))
for _, case in ipairs(cases) do
	local kb = #case.source / 1024
	local dmin, dmed = stats(case.times.dsl)
	local pmin, pmed = stats(case.times.plain)
	local bmin, bmed = stats(case.times.bad)
	print(("%s: %.0f KB, %d items"):format(case.lang.name, kb, case.count))
	print(("  DSL parser:      %8.2f %8.2f  %6.0f KB/s"):format(ms(dmin), ms(dmed), kb / dmed))
	print(("  plain LPeg:      %8.2f %8.2f  %6.0f KB/s"):format(ms(pmin), ms(pmed), kb / pmed))
	print(("  ratio DSL/plain: %8.2f %8.2f  (goal at most 1.3)"):format(dmin / pmin, dmed / pmed))
	print(("  failing parse:   %8.2f %8.2f  ratio failing/good %.2f %.2f (goal at most 1.5)")
		:format(ms(bmin), ms(bmed), bmin / dmin, bmed / dmed))
end

-- Printing back, with the calculator's formats and with none.
local calc = cases[1]
local printed
local print_times, default_times = {}, {}
for i = 1, 3 do
	print_times[i] = seconds(function() printed = calc.parser:print(calc.tree, calc.lang.formats) end)
	default_times[i] = seconds(function() calc.parser:print(calc.tree) end)
end
local parser = calc.parser
assert(same(parser:parse(printed), parser:parse(parser:print(parser:parse(printed), calc.lang.formats))))
local fmin, fmed = stats(print_times)
local dmin, dmed = stats(default_times)
print(("calculator print with formats: %8.2f %8.2f  %6.0f KB/s of output"):format(ms(fmin), ms(fmed),
	#printed / 1024 / fmed))
print(("calculator print default:      %8.2f %8.2f"):format(ms(dmin), ms(dmed)))
