-- Plain functions over token lists and syntax trees: simplification,
-- queries, printing, and list patterns that match tree nodes as items.
-- The first generation's codepeg.ast is built from this file too.
local listlpeg = require "listlpeg"

-- The first generation's print_tokens wants a record at every index of
-- the range; the module name tells which generation this is.
local FIRST_GENERATION = ... == "codepeg.ast"

local P, V, L, C, Cmt = listlpeg.P, listlpeg.V, listlpeg.L, listlpeg.C, listlpeg.Cmt

local ast = {}

local function is_node(v)
  return type(v) == "table" and v.rule ~= nil
end

local function is_token(v)
  return type(v) == "table" and v.token ~= nil
end

-- Collapses every chain of single-child nodes below the top to its lowest
-- member; the given node itself is never replaced.
function ast.remove_empty_rules(tree, no_collapse)
  no_collapse = no_collapse or {}
  for i = 1, #tree do
    local original = tree[i]
    local child = original
    while is_node(child) and #child == 1 and not no_collapse[child.rule] do
      child = child[1]
      tree[i] = child
    end
    if is_node(original) then
      ast.remove_empty_rules(original, no_collapse)
    end
  end
  return tree
end

function ast.find_rule(tree, name)
  if type(tree) ~= "table" or is_token(tree) then
    return nil
  end
  if tree.rule == name then
    return tree
  end
  for i = 1, #tree do
    local found = ast.find_rule(tree[i], name)
    if found then
      return found
    end
  end
  return nil
end

function ast.list_find_node(node, name, start)
  start = start or 1
  if start < 1 then
    start = 1
  end
  for i = start, #node do
    local child = node[i]
    if type(child) == "table" and (child.rule == name or child.token == name) then
      return i, child
    end
  end
end

function ast.find_all_rules(tree, name, list)
  list = list or {}
  if type(tree) ~= "table" or is_token(tree) then
    return list
  end
  if tree.rule == name then
    list[#list + 1] = tree
  end
  for i = 1, #tree do
    ast.find_all_rules(tree[i], name, list)
  end
  return list
end

function ast.find_token_before(tokens, name, start)
  for i = start, 1, -1 do
    local tok = tokens[i]
    if tok and tok.token == name then
      return name, i
    end
  end
end

function ast.find_token_before_excluding(tokens, name, start, exclude)
  for i = start, 1, -1 do
    local tok = tokens[i]
    if tok then
      if exclude[tok.token] then
        return
      end
      if tok.token == name then
        return name, i
      end
    end
  end
end

function ast.find_all_tokens(tree, name, list)
  list = list or {}
  if type(tree) ~= "table" then
    return list
  end
  if is_token(tree) then
    if tree.token == name then
      list[#list + 1] = tree
    end
    return list
  end
  for i = 1, #tree do
    ast.find_all_tokens(tree[i], name, list)
  end
  return list
end

function ast.ast_to_tokens(tree, list)
  list = list or {}
  for i = 1, #tree do
    local child = tree[i]
    if type(child) == "table" then
      if child.token ~= nil then
        list[#list + 1] = child
      else
        ast.ast_to_tokens(child, list)
      end
    end
  end
  return list
end

function ast.print_nodes(tree, level)
  level = level or 0
  local is_table = type(tree) == "table"
  local label = is_table and (tree.rule or tree.token) or "<nothing>"
  local extra = ""
  if is_table and tree.rule == "name" and type(tree[2]) == "table" then
    extra = tostring(tree[2][1])
  end
  print(string.rep("  ", level) .. tostring(label) .. " " .. extra)
  if is_table and tree.token == nil then
    for i = 1, #tree do
      ast.print_nodes(tree[i], level + 1)
    end
  end
end

local function token_line(i, tok)
  local name = tostring(tok.token)
  return string.format("%-6d", i) .. name .. " "
    .. string.rep(".", 16 - #name) .. " " .. tostring(tok[1])
end

function ast.print_tokens(tokens, imin, imax)
  for i = imin or 1, imax or #tokens do
    local tok = tokens[i]
    if tok or FIRST_GENERATION then
      print(token_line(i, tok))
    end
  end
end

-- Tree patterns. Items are tested in match-time functions that yield no
-- value themselves (the item is captured around the test, so a search over
-- a large tree does not fill the match's store of match-time values);
-- anything that is not a table fails the test.
local function field_is(field, name)
  return function(_, _, item)
    return type(item) == "table" and item[field] == name
  end
end

function ast.Crule(name)
  return C(Cmt(P(1), field_is("rule", name)))
end

function ast.Prule(name)
  if name == nil then
    return P(1)
  end
  return Cmt(P(1), field_is("rule", name))
end

function ast.Lrule(name, patt)
  return #ast.Prule(name) * L(patt)
end

function ast.Ctoken(name)
  return C(Cmt(P(1), field_is("token", name)))
end

function ast.Ptoken(name)
  if name == nil then
    return P(1)
  end
  return Cmt(P(1), field_is("token", name))
end

function ast.depthfirst(patt)
  return P {
    "search",
    search = (patt + L(V "search") + P(1)) ^ 0,
  }
end

return ast
