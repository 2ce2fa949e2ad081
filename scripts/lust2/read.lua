-- lust2's reading of template text: the grammar of templates, the parse
-- tree it makes, and the messages about text that cannot be read, located
-- by template, line and column.
local lpeg = require "lpeg"

local P, R, S, V = lpeg.P, lpeg.R, lpeg.S, lpeg.V
local C, Cc, Cg, Cp, Ct, Cmt = lpeg.C, lpeg.Cc, lpeg.Cg, lpeg.Cp, lpeg.Ct, lpeg.Cmt

local concat = table.concat
local format = string.format
local type, tostring, tonumber = type, tostring, tonumber
local pcall, error = pcall, error
local pass_memory_error = require("zel.errors").pass_memory_error

local function node(rule, patt)
    return Ct(Cg(Cc(rule), "rule") * Cg(Cp(), "start") * patt * Cg(Cp(), "finish"))
end

-- folds `a op b op c` into left-nested binop nodes
local function fold_left(list)
    local left = list[1]
    for i = 2, #list, 2 do
        left = { rule = "binop", op = list[i], start = left.start,
                 finish = list[i + 1].finish, left, list[i + 1] }
    end
    return left
end

-- A failure inside a construct whose opening has been read: raised as a
-- table so that `parse` can report where reading stopped and what was due.
local function expected(what)
    return Cmt(P(true), function(_, at)
        error({ at = at, expected = what }, 0)
    end)
end

local function expect(patt, what)
    return patt + expected(what)
end

-- a failure at the position before the one reached: the mark or bracket
-- that opened what cannot be read
local function refused(why)
    return Cmt(P(true), function(_, at)
        error({ at = at - 1, why = why }, 0)
    end)
end

local function binary(operand, ops, what)
    return Ct(operand * (V"ws" * C(ops) * V"ws" * expect(operand, what))^0) / fold_left
end

local idstart = R("az", "AZ") + "_"
local idchar = idstart + R"09"
local ident = idstart * idchar^0
local blank = S" \t"

-- operator keywords are whole words: `note` is a name, not `not e`
local function keyword(w)
    return P(w) * -idchar
end

-- the text of a double-quoted number: a decimal or hexadecimal numeral
local function is_number(_, _, text)
    local s = text:match("^%s*%-?(.-)%s*$")
    if s:find("^%d+%.?%d*$") or s:find("^%.%d+$") or s:find("^%d+%.?%d*[eE][%+%-]?%d+$")
        or s:find("^%.%d+[eE][%+%-]?%d+$") or s:find("^0[xX]%x+$") then
        return true, text
    end
    return false
end

-- A backslash before "@" or "$" makes it text and is dropped; in a run of
-- backslashes before one, each pair writes one backslash, and an odd one
-- left over makes the mark text.
local escape = Cmt(C(P"\\"^1) * #S"@$", function(s, i, run)
    local half = run:sub(1, #run / 2)
    if #run % 2 == 1 then
        return i + 1, half .. s:sub(i, i)
    end
    return i, half
end)
local escape_start = P"\\"^1 * S"@$"

-- Why an "@" or "$" begins no insertion that can be read: raised at the mark.
local function stray(s, at)
    local mark, after = s:sub(at, at), s:sub(at + 1, at + 1)
    local literal = format("write \\%s for a literal %q", mark, mark)
    local why
    if mark == "$" and after:find("^[%d]") or s:find("^%$#%d", at) then
        why = "no tag begins there: a path does not start with a number (" .. literal
            .. ", or $<1> for element 1 of the environment)"
    elseif after:find("^[%a_({%[<#.\"'!]") then
        why = "the tag that begins there is incomplete or malformed (" .. literal .. ")"
    else
        why = "no tag begins there (" .. literal .. ")"
    end
    error({ at = at, why = why }, 0)
end

-- the template body grammar; `inline` bodies stop at the first "}}" that is
-- not inside an insertion. Every "@" and "$" not escaped begins an
-- insertion, and one that cannot be read stops the reading.
local function body(inline)
    local stop = inline and P"}}" or P(false)
    local indented = node("indent", "\n" * Cg(C(blank^1), "indent") * V"insertion")
    local first = node("indent", Cg(Cc(true), "atstart") * Cg(C(blank^1), "indent") * V"insertion")
    local textchar = 1 - S"@$" - indented - stop - escape_start
    local text = node("text", Ct((C(textchar^1) + escape)^1) / concat)
    local bad = Cmt(S"@$", function(subject, i)
        stray(subject, i - 1)
    end)
    return node("template", first^-1 * (indented + V"insertion" + text + bad)^0)
end

local TARGET = "a template name or an inline template {{...}}"
local NOT_CLOSED = "an inline template opened here is not closed by }}"
local PAREN = "')': '(path)' indexes by the value at a path, and a tag holds no other expressions"

local grammar = P{
    "main",
    main = body(false) * -1,
    ws = blank^0,

    insertion = V"subst" + V"at",

    -- $path, $<path>, $#path; a path that starts with a number ($1) only
    -- between angle brackets, so that "$5" in text is not taken for one
    -- $!x: the value unescaped when the set escapes values
    subst = node("subst", P"$" * (P"!" * Cg(Cc(true), "raw"))^-1
        * ("<" * expect(V"sbody", "a path after '$<'") * expect(">", "'>' to close '$<'")
            + -(P"#"^-1 * R"09") * V"sbody")),
    sbody = (P"#" * Cg(Cc(true), "len"))^-1 * V"path",

    path = node("path", V"term" * ("." * V"term")^0) + node("path", P"."),
    term = node("name", C(ident)) + node("index", C(R"09"^1) / tonumber)
        + node("paren", "(" * expect(V"path", "a path inside '(...)'") * expect(")", PAREN)),

    at = P"@" * (V"comment" + V"cond" + V"loop" + V"inline" + V"applyenv" + V"apply"
        -- an environment made to be applied must be: "@{a=x} :t" is no text
        + (V"env" + V"array") * expected("':' and the template to apply right after the environment")
        + V"unclosed"),

    -- @* ... *@ renders nothing; one opened must be closed
    comment = node("comment", "*" * (1 - P"*@")^0 * "*@")
        + P"*" * Cmt(P(true), function(_, at)
            error({ at = at - 2, why = "a comment opened here is not closed by *@" }, 0)
        end),

    -- template names: static, absolute (#) and dynamic (a part in parentheses)
    tname = node("tname", (P"#" * Cg(Cc(true), "absolute"))^-1 * V"tpart" * ("." * V"tpart")^0),
    tpart = node("name", C(ident))
        + node("paren", "(" * expect(V"path", "a path inside '(...)'") * expect(")", PAREN)),

    apply = node("apply", "<" * expect(V"tname", "a template name after '@<'") * expect(">", "'>' to close '@<'")
        + V"tname"),
    inline = node("inline", "{{" * body(true) * "}}"),
    -- tried last: "{{" may begin an environment, as in "@{{a=1}, b}:t"
    unclosed = #P"{{" * P(1) * refused(NOT_CLOSED),
    applyenv = node("applyenv", V"envval" * ":" * V"target"),
    envval = V"env" + V"array" + V"path",
    target = V"inline" + V"tname" + V"unclosed",

    -- environments and values
    env = node("env", "{" * V"ws" * V"entries" * V"ws" * "}"),
    entries = (V"entry" * (V"ws" * "," * V"ws" * V"entry")^0 * (V"ws" * ",")^-1)^-1,
    entry = node("field", C(ident) * V"ws" * "=" * V"ws" * V"value") + V"value",
    array = node("array", "[" * V"ws" * (V"value" * (V"ws" * "," * V"ws" * V"value")^0
        * (V"ws" * ",")^-1)^-1 * V"ws" * "]"),
    value = V"applyenv" + V"env" + V"array" + V"literal" + V"path",
    literal = node("literal", "'" * C((1 - P"'")^0) * "'")
        + node("literal", '"' * C((1 - P'"')^0) * '"'),

    -- @if(c)<body>else<body>: once "if(" is read, the rest must follow
    cond = node("cond", "if(" * V"ws" * expect(V"expr", "a condition") * V"ws"
        * expect(")", "')' or an operator") * expect("<", "'<' right after the condition")
        * expect(V"target", TARGET) * expect(">", "'>'")
        * ("else<" * expect(V"target", TARGET) * expect(">", "'>'"))^-1),

    expr = binary(V"andexpr", keyword"or", "an operand after 'or'"),
    andexpr = binary(V"cmpexpr", keyword"and", "an operand after 'and'"),
    cmpexpr = binary(V"addexpr", P"==" + "~=" + "!=" + ">=" + "<=" + "<" + ">", "an operand after the comparison"),
    addexpr = binary(V"mulexpr", S"+-", "an operand after the operator"),
    mulexpr = binary(V"unexpr", S"*/%", "an operand after the operator"),
    unexpr = node("unop", Cg(C(keyword"not" + "#" + "-"), "op") * V"ws" * expect(V"unexpr", "an operand"))
        + node("unop", Cg(Cc"#", "op") * "length{" * V"ws" * expect(V"expr", "a condition") * V"ws"
            * expect("}", "'}'"))
        + V"operand",
    operand = node("lookup", P"?" * expect("(", "'(' after '?'") * V"lookpath")
        + node("lookup", "(" * V"lookpath")
        + node("number", '"' * Cmt(C((1 - P'"')^1), is_number) * '"')
        + V"literal" + V"path",
    -- conditions have no grouping parentheses: "(path)" names a template
    lookpath = expect(V"path", "a path: '(path)' names a template, conditions have no grouping")
        * expect(")", "')': '(path)' names a template, conditions have no grouping"),

    -- @iter{range, ...}:body and @map{...}:body with rest, first and last;
    -- once the keyword and "{" are read, the rest must follow
    loop = node("loop", Cg(C"iter", "kind") * "{" * V"ws" * expect(V"range", "a range: a number in quotes, a path or [first, last]")
            * (V"ws" * "," * V"ws" * V"entry")^0 * (V"ws" * ",")^-1 * V"ws"
            * expect("}", "'}' or ', entry'") * V"looptail")
        + node("loop", Cg(C(P"map" + "rest" + "first" + "last"), "kind") * V"loopenv" * V"looptail"),
    loopenv = node("env", "{" * V"ws" * V"entries" * V"ws" * expect("}", "'}' or ', entry'")),
    looptail = expect(":", "':' and the body") * expect(V"target", TARGET),
    range = node("range", "[" * V"ws" * V"rterm" * V"ws" * "," * V"ws" * V"rterm" * V"ws" * "]")
        + node("range", V"rterm"),
    rterm = node("number", '"' * Cmt(C((1 - P'"')^1), is_number) * '"') + V"path",
}

-- the line and column of a position in a text, both from 1
local function line_col(text, at)
    local line, start = 1, 1
    for pos in text:sub(1, at - 1):gmatch("()\n") do
        line, start = line + 1, pos + 1
    end
    return line, at - start + 1
end

-- The text from a position to the end of its line, shortened, for messages.
local function excerpt(text, at)
    local s = text:sub(at):match("^[^\n]*")
    if #s > 40 then
        s = s:sub(1, 40) .. "..."
    end
    return s
end

-- "lust2: template NAME, line L, column C, at "TEXT": WHY", the form of
-- every message about the text of a template
local function located(name, source, at, why)
    local line, col = line_col(source, at)
    return format("lust2: template %s, line %d, column %d, at %q: %s", tostring(name), line, col,
        excerpt(source, at), why)
end

-- parses the source of template `name`; a malformed construct or a stray
-- "@" or "$" raises the message of `located`
local function parse(source, name)
    local ok, tree = pcall(lpeg.match, grammar, source)
    if ok then
        return tree
    elseif type(tree) ~= "table" then
        pass_memory_error(tree)
        -- a limit of the pattern machine: a template nested too deeply
        local why = tostring(tree):gsub('^%[string "[^"]*"%]:%d+: ', "")
        error(format("lust2: template %s nests its insertions too deeply to be read (%s)",
            tostring(name or "?"), why), 0)
    end
    local what = tree.why
    if not what then
        what = "expected " .. tree.expected
        if source:find("^[\r\n]", tree.at) then
            what = what .. " (an insertion does not go on over a line break)"
        elseif tree.at > #source then
            what = what .. " before the end of the template"
        end
    end
    error(located(name or "?", source, tree.at, what), 0)
end


return {
    parse = parse,
    located = located,
    line_col = line_col,
}
