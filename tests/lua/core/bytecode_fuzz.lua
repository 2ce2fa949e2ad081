-- Bytecode-mutation fuzz of the loader and the virtual machine: string.dump
-- output of sample functions is mutated, loaded and run, in child
-- processes with a time limit, and a child that dies of a signal is a
-- fault. Lua 5.1 checks loaded bytecode only in part (a binary chunk is
-- unsafe by design); this finds what the compiled-in code still crashes on.
--
--   zel tests/lua/core/bytecode_fuzz.lua [mutants] [seed] [batch]
--   zel tests/lua/core/bytecode_fuzz.lua --child FILE   (one batch)
local M = {}

local samples = {
    function(a, b) return a + b * 2 - (a / (b + 1)) % 3, -a, a ^ 2, #"xyz" end,
    function(...) local t = { ... } return select("#", ...), t[1], unpack(t) end,
    function(n) local s = 0 for i = 1, n or 10 do s = s + i end return s end,
    function(t) local r = {} for k, v in pairs(t or { a = 1, 2 }) do r[#r + 1] = tostring(k) .. tostring(v) end return table.concat(r, ",") end,
    function() local x = 1 local function f() x = x + 1 return x end return f(), f(), x end,
    function(s) return (s or "abc"):upper():rep(2) .. "!" end,
    function(a) if a == nil then return "nil" elseif a < 3 then return "small" else return a >= 10 and "big" or "mid" end end,
    function() local t = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, x = 1, y = { 2 } } return #t, t.y[1] end,
    function() local a, b, c = 1, nil, 3 local d, e = a, c return a, b, c, d, e, not b end,
    function(f) return pcall(f or error, "boom") end,
    function() local t = setmetatable({}, { __index = function(_, k) return k .. "!" end }) return t.key, rawget(t, "key") end,
    function(n) local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end return fib(n or 12) end,
    function() local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) return co(1), co(5) end,
    function(...) local a = ... return a, ... end,
    function() local s = "" for w in ("a b c"):gmatch("%a") do s = s .. w end while #s < 10 do s = s .. "." end repeat s = s .. "?" until #s > 12 return s end,
    function(o) o = o or { v = 1, get = function(self) return self.v end } return o:get(), o.v end,
}

local interesting = { 0, 1, 2, 255, 256, 65535, 0x7fffffff, -1, -2, 0x80000000, 0x10000, 100, 250 }

local function int_bytes(v)
    v = v % 4294967296
    local b = {}
    for i = 1, 4 do
        b[i] = string.char(v % 256)
        v = math.floor(v / 256)
    end
    return table.concat(b)
end

local function le_int(s, at, n)
    local v = 0
    for i = n, 1, -1 do v = v * 256 + s:byte(at + i - 1) end
    return v
end

-- The offsets of the instructions and of the frame-size bytes in a chunk
-- of this build's format (4-byte ints and instructions, 8-byte sizes and
-- numbers), so that mutants can change one field of one instruction.
local function layout(chunk)
    local code, frames = {}, {}
    local at = 13
    local function int() local v = le_int(chunk, at, 4) at = at + 4 return v end
    local function str() local n = le_int(chunk, at, 8) at = at + 8 + n end
    local function fn()
        str()
        at = at + 8                                  -- line defined, last line
        frames[#frames + 1] = at + 3                 -- nups, params, vararg, maxstack
        at = at + 4
        for _ = 1, int() do code[#code + 1] = at at = at + 4 end
        for _ = 1, int() do
            local t = chunk:byte(at) at = at + 1
            if t == 1 then at = at + 1 elseif t == 3 then at = at + 8 elseif t == 4 then str() end
        end
        for _ = 1, int() do fn() end
        local lines = int()                          -- line info
        at = at + 4 * lines
        for _ = 1, int() do str() at = at + 8 end    -- locals
        for _ = 1, int() do str() end                -- upvalue names
    end
    fn()
    return { code = code, frames = frames }
end

local layouts = setmetatable({}, { __mode = "k" })

local function put_int(chunk, at, v)
    local b = {}
    for i = 1, 4 do b[i] = string.char(v % 256) v = math.floor(v / 256) end
    return chunk:sub(1, at - 1) .. table.concat(b) .. chunk:sub(at + 4)
end

-- One field of one instruction set to a random value: the opcode (6 bits),
-- A (8), C (9), B (9) or Bx (18), the rest kept.
local fields = { { 0, 6 }, { 6, 8 }, { 14, 9 }, { 23, 9 }, { 14, 18 } }
local function mutate_instruction(chunk, lay)
    if #lay.code == 0 then return chunk end
    local at = lay.code[math.random(#lay.code)]
    local word = le_int(chunk, at, 4)
    local field = fields[math.random(#fields)]
    local shift, width = 2 ^ field[1], 2 ^ field[2]
    local old = math.floor(word / shift) % width
    local new = math.random() < 0.5 and math.random(0, width - 1) or (old + math.random(-2, 2)) % width
    return put_int(chunk, at, word + (new - old) * shift)
end

-- One mutant of a chunk; the 12-byte header is kept, so that the loader
-- reads on.
local function mutate(chunk, sample)
    local body = 13
    local n = #chunk
    local kind = math.random(9)
    if kind >= 7 then
        local lay = layouts[sample] or layout(chunk)
        layouts[sample] = lay
        if kind == 9 and #lay.frames > 0 then        -- a frame made smaller or larger
            local at = lay.frames[math.random(#lay.frames)]
            local v = (chunk:byte(at) + math.random(-3, 3)) % 256
            return chunk:sub(1, at - 1) .. string.char(v) .. chunk:sub(at + 1)
        end
        return mutate_instruction(chunk, lay)
    end
    local at = math.random(body, n)
    if kind == 1 then          -- a bit flipped
        local c = chunk:byte(at)
        local bit = 2 ^ math.random(0, 7)
        local flipped = (math.floor(c / bit) % 2 == 1) and c - bit or c + bit
        return chunk:sub(1, at - 1) .. string.char(flipped) .. chunk:sub(at + 1)
    elseif kind == 2 then      -- a byte replaced
        return chunk:sub(1, at - 1) .. string.char(math.random(0, 255)) .. chunk:sub(at + 1)
    elseif kind == 3 then      -- an int replaced by a telling value
        local v = interesting[math.random(#interesting)]
        return chunk:sub(1, at - 1) .. int_bytes(v) .. chunk:sub(at + 4)
    elseif kind == 4 then      -- a few bytes replaced
        local parts = {}
        for _ = 1, math.random(2, 6) do
            local p = math.random(body, n)
            chunk = chunk:sub(1, p - 1) .. string.char(math.random(0, 255)) .. chunk:sub(p + 1)
        end
        return chunk
    elseif kind == 5 then      -- cut short
        return chunk:sub(1, at)
    else                       -- an instruction-sized word copied elsewhere
        local from = math.random(body, math.max(body, n - 3))
        return chunk:sub(1, at - 1) .. chunk:sub(from, from + 3) .. chunk:sub(at + 4)
    end
end

-- Runs each chunk of a batch file with a budget of VM instructions; a
-- line per chunk says how far it got.
-- What the child uses is taken before any mutant runs: a mutant may
-- change globals and library tables.
local loadstring, setfenv, setmetatable, tonumber = loadstring, setfenv, setmetatable, tonumber
local create, resume, sethook, error = coroutine.create, coroutine.resume, debug.sethook, error
local stdout, stderr, sub, G = io.stdout, io.stderr, string.sub, _G

local function child(path)
    local f = assert(io.open(path, "rb"))
    local data = f:read("*a")
    f:close()
    local pos, index = 1, 0
    local args = { nil, 3, "s", {}, function() return 1 end }
    local write, ewrite = stdout.write, stderr.write
    while pos <= #data do
        local len = tonumber(sub(data, pos, pos + 7))
        local chunk = sub(data, pos + 8, pos + 7 + len)
        pos = pos + 8 + len
        index = index + 1
        ewrite(stderr, "chunk ", index, "\n")
        local fn = loadstring(chunk, "=mutant")
        if fn then
            -- its own globals, so that it does not change those of the next
            setfenv(fn, setmetatable({}, { __index = G }))
            local co = create(fn)
            sethook(co, function() error("budget spent") end, "", 200000)
            resume(co, args[index % #args + 1], 2, 3)
            write(stdout, "ran\n")
        else
            write(stdout, "refused\n")
        end
    end
end

local function quote(s)
    return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- Writes a batch and runs it in a child with a time limit. Returns the
-- child's verdict lines and its exit status.
local function run_batch(zel, script, batch, limit)
    local path = os.tmpname()
    local f = assert(io.open(path, "wb"))
    for _, chunk in ipairs(batch) do
        f:write(string.format("%8d", #chunk), chunk)
    end
    f:close()
    local cmd = "timeout -s KILL " .. limit .. " " .. quote(zel) .. " " .. quote(script) .. " --child " .. quote(path)
        .. " 2>" .. quote(path .. ".err") .. "; echo \"status $?\""
    local out = io.popen(cmd):read("*a")
    local err = io.open(path .. ".err", "rb")
    local errtext = err and err:read("*a") or ""
    if err then err:close() end
    os.remove(path)
    os.remove(path .. ".err")
    local status = tonumber(out:match("status (%d+)%s*$"))
    local ran, refused = 0, 0
    for line in out:gmatch("[^\n]+") do
        if line == "ran" then ran = ran + 1 elseif line == "refused" then refused = refused + 1 end
    end
    return status, ran, refused, errtext
end

-- The whole fuzz: returns the faults found (each a mutant as a string and
-- how its child ended) and the counts of chunks run and refused.
function M.fuzz(zel, script, mutants, seed, batch_size, limit)
    math.randomseed(seed)
    local chunks = {}
    for _, fn in ipairs(samples) do chunks[#chunks + 1] = string.dump(fn) end
    local faults, ran, refused = {}, 0, 0
    local made = 0
    while made < mutants do
        local batch = {}
        for _ = 1, math.min(batch_size, mutants - made) do
            local i = math.random(#chunks)
            batch[#batch + 1] = mutate(chunks[i], samples[i])
        end
        made = made + #batch
        local status, r, f, errtext = run_batch(zel, script, batch, limit)
        ran, refused = ran + r, refused + f
        if status ~= 0 then
            -- the batch again, one mutant at a time, to name the culprits;
            -- a batch that fails only as a whole is a fault of its own
            local named = #faults
            for _, chunk in ipairs(batch) do
                local s, _, _, errtext = run_batch(zel, script, { chunk }, limit)
                if s ~= 0 then
                    faults[#faults + 1] = { chunk = chunk, status = s, errors = errtext }
                end
            end
            if #faults == named then
                faults[#faults + 1] = { batch = batch, status = status, errors = errtext }
            end
        end
    end
    return faults, ran, refused
end

M.samples = samples
M.mutate = mutate

if arg and arg[1] == "--child" then
    child(arg[2])
    os.exit(0)
elseif arg and arg[0] and arg[0]:match("bytecode_fuzz%.lua$") and ... ~= "tests.lua.core.bytecode_fuzz" then
    local mutants = tonumber(arg[1]) or 20000
    local seed = tonumber(arg[2]) or os.time()
    local batch = tonumber(arg[3]) or 200
    local faults, ran, refused = M.fuzz(arg[-1], arg[0], mutants, seed, batch, 60)
    print(string.format("seed %d: %d mutants, %d ran, %d refused, %d faults", seed, mutants, ran, refused, #faults))
    for i, fault in ipairs(faults) do
        local name = string.format("bytecode_fault_%d_%d.luac", seed, i)
        local f = assert(io.open(name, "wb"))
        for _, chunk in ipairs(fault.batch or { fault.chunk }) do
            f:write(string.format("%8d", #chunk), chunk)
        end
        f:close()
        print(string.format("  status %d, %s written to %s (run it with --child)\n%s", fault.status,
            fault.batch and "the batch" or "the mutant", name, (fault.errors:gsub("chunk %d+\n", ""):sub(-2000))))
    end
    os.exit(#faults == 0 and 0 or 1)
end

return M
