-- The Lua virtual machine on whole programs: ten classic benchmark
-- programs (bench/vm/*.lua), each run by this engine's command and by a
-- reference interpreter, by default Debian's lua5.1, in fresh processes in
-- interleaved rounds (the order alternating). Run from the repository root:
--   build/bin/zel bench/vm_programs.lua [rounds] [reference interpreter]
-- Each program checks its own result (a known figure or an invariant) and
-- both sides' results must be equal. Printed per program: both sides' min
-- and median seconds and the ratio of the medians (and of the mins); then
-- the geometric means of the ratios and the goal.
local PROGRAMS = {
  { "binary-trees", "binary_trees" },
  { "fannkuch", "fannkuch" },
  { "n-body", "nbody" },
  { "spectral-norm", "matrix_norm" },
  { "fasta", "fasta" },
  { "k-nucleotide", "k_nucleotide" },
  { "richards", "richards" },
  { "string building", "string_building" },
  { "table sort", "table_sort" },
  { "closures", "closures" },
}
local GOAL = 0.90

local SCRIPT = arg and arg[0] or "bench/vm_programs.lua"
local DIR = SCRIPT:match("^(.*)/[^/]*$") or "."

local function load_program(index)
  local file = DIR .. "/vm/" .. PROGRAMS[index][2] .. ".lua"
  return assert(loadfile(file))()
end

-- Child mode: run one program, check its result, print its seconds and
-- result.
if arg and arg[1] == "--case" then
  local index = tonumber(arg[2])
  local program = load_program(index)
  collectgarbage()
  local start = os.clock()
  local result = program.run()
  local seconds = os.clock() - start
  local ok, why = true, nil
  if program.expected then
    ok, why = result == program.expected, "expected " .. tostring(program.expected)
  elseif program.check then
    ok, why = program.check(result)
  end
  if not ok then
    io.stderr:write(PROGRAMS[index][1], ": wrong result ", result, " (", why, ")\n")
    os.exit(1)
  end
  io.write(string.format("%.6f %s\n", seconds, result))
  return
end

local ROUNDS = tonumber(arg and arg[1]) or 5
local REFERENCE = arg and arg[2] or "/usr/bin/lua5.1"
local HERE = arg and arg[-1] or "build/bin/zel"

local harness = dofile((SCRIPT:match("^(.*)/") or ".") .. "/harness.lua")
local stats = harness.stats

local function run(interpreter, index)
  return harness.run_case(interpreter, SCRIPT, index, PROGRAMS[index][1])
end

local function run_here(i)
  return run(HERE, i)
end

local function run_reference(i)
  return run(REFERENCE, i)
end

local here, there = harness.interleave(#PROGRAMS, ROUNDS, run_here, run_reference, function(i, ra, rb)
  if ra ~= rb then
    error(PROGRAMS[i][1] .. ": results differ (" .. ra .. " here, " .. rb .. " in the reference)", 0)
  end
end)

print(string.format("VM programs: %s against %s, %d rounds (seconds: min / median)", HERE, REFERENCE, ROUNDS))
local log_median, log_min = 0, 0
for i, program in ipairs(PROGRAMS) do
  local amin, amed = stats(here[i])
  local bmin, bmed = stats(there[i])
  print(string.format("  %-16s zel %.3f / %.3f   ref %.3f / %.3f   ratio %.3f (%.3f)", program[1], amin, amed,
    bmin, bmed, amed / bmed, amin / bmin))
  log_median, log_min = log_median + math.log(amed / bmed), log_min + math.log(amin / bmin)
end
print(string.format("  %-16s ratio %.3f (%.3f)   goal <= %.2f", "geometric mean", math.exp(log_median / #PROGRAMS),
  math.exp(log_min / #PROGRAMS), GOAL))
