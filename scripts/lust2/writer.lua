-- lust2's writer: a rope of code lines with indentation, nested writers for
-- the blocks of the generated code, and for each line what it was
-- generated for (the insertion an error while rendering is placed at).
local concat = table.concat
local format = string.format
local ipairs, type, setmetatable, error = ipairs, type, setmetatable, error

local Writer = {}
Writer.__index = Writer

function Writer.new(indent)
    return setmetatable({ prefix = "", indent = indent or "    ", stack = {} }, Writer)
end

Writer.__call = function(self, s) return self:write(s) end

-- the level that receives lines: the innermost open nested writer
local function current(self)
    return self.stack[#self.stack] or self
end

-- `where`, when given, is what the line is generated for: `concat` lists
-- it for each source line that the line becomes.
function Writer:write(s, where)
    local level = current(self)
    local n = #level + 1
    level[n] = s
    if where then
        local at = level.where or {}
        level.where = at
        at[n] = where
    end
    return self
end

function Writer:format(fmt, ...)
    return self:write(format(fmt, ...))
end

function Writer:comment(fmt, ...)
    return self:write("-- " .. format(fmt, ...))
end

-- appends a writer (or any rope) as one item of the current level
function Writer:add(w)
    local level = current(self)
    level[#level + 1] = w
    return w
end

function Writer:push()
    local w = setmetatable({ prefix = self.indent, indent = self.indent, stack = {} }, Writer)
    self:add(w)
    self.stack[#self.stack + 1] = w
    return self
end

function Writer:pop()
    if #self.stack == 0 then
        error("too many pops", 2)
    end
    self.stack[#self.stack] = nil
    return self
end

local function collect(w, prefix, lines, wheres)
    prefix = prefix .. (w.prefix or "")
    local at = w.where
    for i, item in ipairs(w) do
        if type(item) == "table" then
            collect(item, prefix, lines, wheres)
        elseif item then
            local where = at and at[i]
            for line in (item .. "\n"):gmatch("([^\n]*)\n") do
                lines[#lines + 1] = line == "" and "" or prefix .. line
                wheres[#lines] = where
            end
        end
    end
    return lines, wheres
end

-- the text, and for each of its lines what it was generated for (`write`)
function Writer:concat(sep)
    local lines, wheres = collect(self, "", {}, {})
    return concat(lines, sep or "\n"), wheres
end

-- the level that receives lines (for code that adds to a writer in place)
Writer.current = current

return Writer
