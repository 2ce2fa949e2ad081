-- The Lust template grammar, as a language specification text.  The lexer
-- runs it in grammar mode (tokens over characters), the parser over the
-- resulting token list; both start at "translation_unit".

return [==[
-- Whitespace between the tokens of an expression.  Over a token list it
-- matches nothing, so the parser simply passes over it.
local ws = S" \t\r\n"^0

local alpha = R("az", "AZ") + P"_"
local alnum = R("az", "AZ", "09") + P"_"
local keyword = (P"if" + P"else" + P"not" + P"or" + P"and") * -alnum

-- Text: anything but the tag openers; a backslash keeps the next "@" or "$"
-- as text (and stays in the output).  The documented literal is the string
-- tag: $"@" and $"$".
local TEXT = Token((P"\\" * S"@$" + (1 - S"@$"))^1, "TEXT")
local IDENTIFIER = Token((alpha * alnum^0) - keyword, "IDENTIFIER")
local NUMERIC = Token(R"09"^1, "NUMERIC")
local STRINGVALUE = Token((1 - P'"')^0, "STRINGVALUE")
local CODE = Token(P{ "code",
	code = (P"{{" * V"code" * P"}}" + (1 - P"{{" - P"}}"))^0,
}, "CODE")

-- Keywords are whole words: "notes", "order", "android" and "iffy" are names.
local IF = Token(P"if" * -alnum, "IF", 0, true)
local ELSE = Token(P"else" * -alnum, "ELSE", 0, true)
local NOT = Token(P"not" * -alnum, "NOT")
local OR = Token(P"or" * -alnum, "OR", 0, true)
local AND = Token(P"and" * -alnum, "AND", 0, true)

local LEFT_TEMPLATE_BRACE = Token(P"{{", "LEFT_TEMPLATE_BRACE", 0, true)
local RIGHT_TEMPLATE_BRACE = Token(P"}}", "RIGHT_TEMPLATE_BRACE", 0, true)
local LEFT_BRACE = Token(P"{", "LEFT_BRACE", 0, true)
local RIGHT_BRACE = Token(P"}", "RIGHT_BRACE", 0, true)
local LEFT_BRACKET = Token(P"[", "LEFT_BRACKET", 0, true)
local RIGHT_BRACKET = Token(P"]", "RIGHT_BRACKET", 0, true)
local LEFT_PAREN = Token(P"(", "LEFT_PAREN", 0, true)
local RIGHT_PAREN = Token(P")", "RIGHT_PAREN", 0, true)
local LEFT_ANGLE = Token(P"<", "LEFT_ANGLE", 0, true)
local RIGHT_ANGLE = Token(P">", "RIGHT_ANGLE", 0, true)

local AT = Token(P"@", "AT", 0, true)
local DOLLAR = Token(P"$", "DOLLAR", 0, true)
-- The "@" or "$" that opens a tag reaches the tag's handler, which keeps its
-- position for messages.
local TAG_AT = Token(P"@", "AT")
local TAG_DOLLAR = Token(P"$", "DOLLAR")
local HASH = Token(P"#", "HASH", 0, true)
local BANG = Token(P"!", "BANG", 0, true)
-- A comment, @* ... *@, renders nothing; one opened must be closed.
local COMMENT_TAG = Token(P"@*" * (1 - P"*@")^0 * P"*@", "COMMENT_TAG")
	+ LexErr(P"@*" * P(1)^0, "a comment opened here is not closed by *@")
local DOT = Token(P".", "DOT", 0, true)
local COMMA = Token(P",", "COMMA", 0, true)
local COLON = Token(P":", "COLON", 0, true)
local EQUAL = Token(P"=", "EQUAL", 0, true)
local QUESTION = Token(P"?", "QUESTION")
local QUOTE = Token(P'"', "QUOTE", 0, true)

local LTE = Token(P"<=", "LTE")
local GTE = Token(P">=", "GTE")
local LT = Token(P"<", "LT")
local GT = Token(P">", "GT")
local EQ = Token(P"==", "EQ")
local NEQ = Token(P"~=", "NEQ")

-- The body of a tag, optionally between "<" and ">".  These two angles are
-- not tokens: the parser never sees them.  Without the "<", a ">" after the
-- tag is text.
local function tag_body(body)
	return P"<" * body * P">" + body
end

-- Where reading stopped: the lexer's token list carries it as field `stop`,
-- so that text past an unreadable tag is reported instead of lost.
local stop = Cg(Cmt(P(true), function(_, i) return i, i end), "stop")

Rule(V"token_pair"^1 * stop, "translation_unit")
Rule(TEXT * V"tag"^-1 + V"tag", "token_pair")
Rule(COMMENT_TAG + V"template_tag" + V"raw_reference_tag" + V"reference_tag", "tag", true)
Rule(TAG_AT * tag_body(V"if_expression" + V"expression"), "template_tag")
Rule(TAG_DOLLAR * tag_body(V"reference_expression"), "reference_tag")
-- $!x inserts the value unescaped when the instance escapes values
Rule(TAG_DOLLAR * BANG * tag_body(V"reference_expression"), "raw_reference_tag")
Rule((V"eval" + V"literal") * V"index"^0, "reference_expression")

Rule((V"root_identifier" + V"reference" + V"eval" + V"call" + V"literal"
	+ V"mapped_list" + V"dictionary" + V"list" + V"current_env")
	* (V"index" + V"invoke")^0, "expression")

Rule(V"template" + IDENTIFIER + V"string", "literal", true)
Rule(QUOTE * STRINGVALUE * QUOTE, "string", true)
-- An inline template that is opened must be closed: without the "}}" the
-- tag would end before the "{{" and the rest read as text.
Rule(LEFT_TEMPLATE_BRACE * CODE * RIGHT_TEMPLATE_BRACE
	+ LexErr(P"{{" * CODE, "an inline template opened here is not closed by }}"), "template")
Rule(HASH * ws * V"expression", "root_identifier")
Rule(DOLLAR * ws * V"expression", "reference")
Rule(LEFT_PAREN * ws * V"expression" * ws * RIGHT_PAREN, "eval")
Rule(IDENTIFIER * (V"dictionary" + V"mapped_list"), "call")
Rule(DOT, "current_env")
Rule(LEFT_BRACKET * ws * V"expression" * (ws * COMMA * ws * V"expression")^0
	* ws * RIGHT_BRACKET, "list")
Rule(LEFT_BRACE * ws * V"pair" * (ws * COMMA * ws * V"pair")^0
	* ws * RIGHT_BRACE, "dictionary")
Rule(LEFT_BRACE * ws * V"expression" * (ws * COMMA * ws * V"pair")^0
	* ws * RIGHT_BRACE, "mapped_list")
Rule(IDENTIFIER * ws * EQUAL * ws * V"expression", "pair")
Rule(ws * DOT * ws * (V"expression" + NUMERIC), "index")
Rule(ws * COLON * ws * V"expression", "invoke")

Rule(IF * ws * LEFT_PAREN * ws * V"boolexpr" * ws * RIGHT_PAREN
	* ws * LEFT_ANGLE * ws * V"selection_body" * ws * RIGHT_ANGLE
	* (ws * ELSE * ws * LEFT_ANGLE * ws * V"selection_body" * ws * RIGHT_ANGLE
		-- an "else <" that starts a body must finish it
		+ -(ws * ELSE * ws * LEFT_ANGLE)),
	"if_expression")
Rule(V"expression", "selection_body")

Rule(V"or_boolexpr", "boolexpr")
Rule(V"and_boolexpr" * (ws * OR * ws * V"and_boolexpr")^0, "or_boolexpr", true)
Rule(V"unary_boolexpr" * (ws * AND * ws * V"unary_boolexpr")^0, "and_boolexpr", true)
Rule((NOT + QUESTION) * ws * V"unary_boolexpr" + V"equality_boolexpr",
	"unary_boolexpr", true)
Rule(V"relational_boolexpr" * (ws * (EQ + NEQ) * ws * V"relational_boolexpr")^0,
	"equality_boolexpr", true)
Rule(V"primary_boolexpr" * (ws * (GTE + LTE + GT + LT) * ws * V"primary_boolexpr")^0,
	"relational_boolexpr", true)
Rule(V"expression" + LEFT_PAREN * ws * V"boolexpr" * ws * RIGHT_PAREN,
	"primary_boolexpr", true)
]==]
