-- Runs every ```lua block of the given Markdown files (the README and the
-- pages of docs/) in a fresh zel process and compares its output with the
-- ```text block that follows it, when there is one.  A block fails when
-- its output differs or when it reports an error it does not print on
-- purpose.  Each file's links to headings and pages must lead somewhere.
local zel_command = ...
local files = { select(2, ...) }
assert(zel_command and #files > 0, "usage: doc_examples.lua ZEL FILE.md...")

local function read(path)
    local f = assert(io.open(path, "rb"))
    local s = f:read("*a")
    f:close()
    return s
end

local function blocks(text)
    local list = {}
    for lang, body in ("\n" .. text):gmatch("\n```(%w*)\n(.-)\n```") do
        list[#list + 1] = { lang = lang, body = body }
    end
    return list
end

local function trim(s)
    return (s:gsub("%s+$", ""))
end

local function run(code)
    local path = os.tmpname()
    local f = assert(io.open(path, "wb"))
    f:write(code, "\n")
    f:close()
    local p = assert(io.popen(zel_command .. " " .. path .. " 2>&1"))
    local out = p:read("*a")
    p:close()
    os.remove(path)
    return trim(out)
end

-- The anchors of a page's headings, as the Markdown renderer makes them:
-- lower case, punctuation dropped, blanks turned into hyphens, a number
-- added to a repeated one.  Lines inside fenced blocks are no headings.
local function anchors(text)
    local set, seen, fenced = {}, {}, false
    for line in (text .. "\n"):gmatch("(.-)\n") do
        if line:match("^```") then
            fenced = not fenced
        elseif not fenced then
            local title = line:match("^#+%s+(.-)%s*$")
            if title then
                local slug = title:lower():gsub("[^%w%-_ ]", ""):gsub(" ", "-")
                local n = seen[slug]
                seen[slug] = (n or 0) + 1
                set[n and (slug .. "-" .. n) or slug] = true
            end
        end
    end
    return set
end

local function folder_of(path)
    return path:match("^(.*)/[^/]*$") or "."
end

-- Every link to a heading, on the page itself or on another page, and every
-- link to a Markdown file, leads somewhere.
local function broken_links(file)
    local text = read(file)
    local here = anchors(text)
    local bad = {}
    for target in text:gmatch("%]%(([^)%s]+)%)") do
        local page, anchor = target:match("^([^#]*)#(.*)$")
        page = page or target
        if not target:match("^%a+:") and (anchor or page:match("%.md$")) then
            local set = here
            if page ~= "" then
                local f = io.open(folder_of(file) .. "/" .. page, "rb")
                if f then
                    set = anchors(f:read("*a"))
                    f:close()
                else
                    set = nil
                end
            end
            if not set or (anchor and not set[anchor]) then
                bad[#bad + 1] = target
            end
        end
    end
    return bad
end

local passed, failed = 0, 0
for _, file in ipairs(files) do
    local bad = broken_links(file)
    if #bad > 0 then
        failed = failed + 1
        io.stderr:write(("%s: links that lead nowhere: %s\n"):format(file, table.concat(bad, " ")))
    else
        passed = passed + 1
    end
end
for _, file in ipairs(files) do
    local list = blocks(read(file))
    for i, b in ipairs(list) do
        if b.lang == "lua" then
            local out = run(b.body)
            local next_block = list[i + 1]
            local want = next_block and next_block.lang == "text" and trim(next_block.body)
            local reported = out:match("runtime error:") or out:match("syntax error:")
            if (want and out ~= want) or (not want and reported) then
                failed = failed + 1
                io.stderr:write(("%s: example %d failed\n--- code\n%s\n--- expected\n%s\n--- got\n%s\n"):format(
                    file, i, b.body, tostring(want), out))
            else
                passed = passed + 1
            end
        end
    end
end
print(("%d passed, %d failed"):format(passed, failed))
if failed > 0 or passed == 0 then os.exit(1) end
