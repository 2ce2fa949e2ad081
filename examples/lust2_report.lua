-- Renders release notes in Markdown from a model with lust2: nested
-- templates for the sections and entries, maps with separators, conditions
-- and the indentation of multi-line entries.
--
--   build/bin/zel examples/lust2_report.lua

local lust2 = require "lust2"

local notes = lust2{
    [[
# $name $version

Released on $date by @map{name=authors, _=", "}:{{$name}}.
@if(summary)<{{
$summary
}}>
@map{sections, _="
"}:section
@if(#known > "0")<known>else<{{No known issues.}}>
]],
    section = {
        [[
## $title (@if(#entries == "1")<{{one change}}>else<{{$#entries changes}}>)

@map{entries, _="
"}:entry
]],
        -- each detail is an indented insertion: its lines keep the indentation
        entry = [[
- @if(breaking)<{{**breaking** }}>$text@if(issue)<{{ (#$issue)}}>@map{line=details}:{{
  $line}}]],
    },
    known = [[
## Known issues

@map{known, _="
"}:{{$i1. $text}}]],
}

local model = {
    name = "zel-notes",
    version = "2.1.0",
    date = "2026-12-22",
    authors = { "Ada", "Brook", "Chen" },
    summary = "A maintenance release with one change to the file format.",
    sections = {
        {
            title = "Features",
            entries = {
                { text = "Templates compile into one Lua chunk", issue = 42 },
                {
                    text = "Indented insertions keep their indentation",
                    details = {
                        "an insertion after a line break and spaces takes them as its indentation",
                        "a value of several lines\nhas each of them indented",
                    },
                },
            },
        },
        {
            title = "Fixes",
            entries = {
                { text = "Dates are written in ISO 8601", issue = 51, breaking = true },
            },
        },
    },
    known = {
        { text = "Very deep nesting is refused by the parser" },
    },
}

print(notes:gen(model))
