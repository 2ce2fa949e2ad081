-- luajson's faults mended by patches/lua-json: characters outside the
-- Basic Multilingual Plane, numbers that do not read back as written, and
-- decoder errors that said nothing of where or what.
local T = require "tests.lua.harness"
local json = require "json"

local function hex(s)
    return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- A lone surrogate stands for no character: it is U+FFFD (ef bf bd).
T.cases("unicode escape", {
    { "pair", [["\ud83d\ude00"]], "f09f9880" },
    { "pair in capitals", [["\uD83D\uDE00"]], "f09f9880" },
    { "highest code point", [["\udbff\udfff"]], "f48fbfbf" },
    { "pair between letters", [["a\ud834\udd1eb"]], "61f09d849e62" },
    { "lone high surrogate", [["\ud83d"]], "efbfbd" },
    { "high surrogate before a letter escape", [["\ud83d\u0041"]], "efbfbd41" },
    { "lone low surrogate", [["\ude00x"]], "efbfbd78" },
    { "low before high", [["\ude00\ud83d"]], "efbfbdefbfbd" },
    { "two and three bytes", [["\u00e9\u20ac"]], "c3a9e282ac" },
    { "one byte", [["\u0041\u007f"]], "417f" },
}, function(c)
    T.eq(hex(json.decode(c[2])), c[3])
end)

T.case("a decoder of the caller's own still gets each escape", function()
    local seen = {}
    local decoder = json.decode.getDecoder({ strings = { decodeUnicode = function(a, b)
        seen[#seen + 1] = a .. b
        return "?"
    end } })
    T.eq(decoder([["\ud83d\ude00"]]), "??")
    T.eq(seen, { "d83d", "de00" })
end)

T.cases("number written", {
    { "sum", 0.1 + 0.2, "0.30000000000000004" },
    { "short fraction", 0.1, "0.1" },
    { "third", 1 / 3, "0.3333333333333333" },
    { "2^53 + 1 rounds to 2^53", 2 ^ 53 + 1, "9007199254740992" },
    { "integer", 123456789012, "123456789012" },
    { "negative integer", -2 ^ 62, "-4611686018427387904" },
    { "zero", 0, "0" },
    { "large", 1e300, "1e+300" },
    { "small", 1e-300, "1e-300" },
    { "2^63", 2 ^ 63, "9.223372036854776e+18" },
}, function(c)
    local text = json.encode(c[2])
    T.eq(text, c[3])
    T.eq(json.decode(text), c[2], "reads back")
end)

T.case("random numbers read back as written", function()
    math.randomseed(7)
    for _ = 1, 2000 do
        local x = (math.random() - 0.5) * 10 ^ math.random(-20, 20)
        local text = json.encode({ x })
        T.eq(json.decode(text)[1], x, text)
    end
end)

T.cases("no JSON number", {
    { "NaN", 0 / 0, "NaN is no JSON number" },
    { "inf", 1 / 0, "inf is no JSON number" },
    { "-inf", -1 / 0, "-inf is no JSON number" },
    { "inside an array", { 1, 1 / 0 }, "inf is no JSON number" },
    { "inside an object", { a = 0 / 0 }, "NaN is no JSON number" },
}, function(c)
    T.raises(function() json.encode(c[2]) end, c[3])
end)

T.case("the options still write NaN and infinities", function()
    T.eq(json.encode({ 0 / 0, 1 / 0, -1 / 0 }, { number = { nan = true, inf = true } }), "[NaN,Infinity,-Infinity]")
end)

-- Every error of the decoder says what it expected and where.
T.cases("decoder error", {
    { "empty text", "", "expected a value at position 1, found the end of the text" },
    { "spaces only", "  ", "expected a value at position 3, found the end of the text" },
    { "closing bracket", " ]", "expected a value at position 2, found ']'" },
    { "closing brace", "}1", "expected a value at position 1, found '}'" },
    { "unclosed array", "[1,", "expected a value or ']' at position 4, found the end of the text" },
    { "missing comma", "[1 2]", "expected ',' or ']' at position 4, found '2'" },
    { "array after a value", "[1 [2]]", "expected ',' or ']' at position 4, found '['" },
    { "missing colon", '{"a" 1}', "expected ':' at position 6, found '1'" },
    { "key without value", '{"a"}', "expected ':' at position 5, found '}'" },
    { "colon without value", '{"a":}', "expected a value at position 6, found '}'" },
    { "second colon", '{"a":1:2}', "expected ',' or '}' at position 7, found ':'" },
    { "array as key", "{[1]:2}", "expected a key or '}' at position 2, found '['" },
    { "leading comma", "[,1]", "expected a value or ']' at position 2, found ','" },
    { "lone comma in object", "{,}", "expected a key or '}' at position 2, found ','" },
    { "two values", "1 2", "expected the end of the text at position 3, found '2'" },
    { "stray character", "[1,@]", "expected a value or ']' at position 4, found '@'" },
    { "unclosed object", '{"a":1', "expected ',' or '}' at position 7, found the end of the text" },
    { "unclosed string", '["a", "b]', "expected the closing quote of a string at position 10, found the end of the text" },
    { "bad escape", [["\q"]], "expected an escape allowed after \\ in a string at position 3, found 'q'" },
    { "short unicode escape", [["\u12"]], "expected four hexadecimal digits after \\u in a string at position 4, found '1'" },
    { "control character", "\1", "expected a value at position 1, found byte 1" },
    { "line and column", "[\n1,\n  ]]", "expected the end of the text at position 9 (line 3, column 4), found ']'" },
}, function(c)
    local err = T.raises(function() json.decode(c[2]) end)
    T.eq(err, "json.decode: " .. c[3])
end)

T.cases("strict decoder error", {
    { "trailing comma", "[1,]", "expected a value at position 4, found ']'" },
    { "trailing comma in object", '{"a":1,}', "expected a key at position 8, found '}'" },
    { "no object", "1", "expected an object or an array at position 1, found '1'" },
    { "number key", "{1:2}", "expected a string as the key before ':' at position 3, found ':'" },
    { "line end in a string", '["a\nb"]', "expected a character allowed in a string at position 4, found byte 10" },
}, function(c)
    local err = T.raises(function() json.decode(c[2], true) end)
    T.eq(err, "json.decode: " .. c[3])
end)

T.case("nothrow returns the error", function()
    local decode = json.decode.getDecoder({ nothrow = true })
    local value, err = decode("[1 2]")
    T.eq(value, nil)
    T.eq(err, "json.decode: expected ',' or ']' at position 4, found '2'")
end)

T.cases("still decoded", {
    { "trailing comma", "[1,]", { 1 } },
    { "trailing comma in object", '{"a":1,}', { a = 1 } },
    { "nested", '{"a":[1,{"b":true}],"c":"d"}', { a = { 1, { b = true } }, c = "d" } },
    { "empty containers", "[[],{}]", { {}, {} } },
    { "identifier key", "{a: 1}", { a = 1 } },
    { "comments", "/* c */ [1 // d\n]", { 1 } },
}, function(c)
    T.eq(json.decode(c[2]), c[3])
end)

T.finish()
