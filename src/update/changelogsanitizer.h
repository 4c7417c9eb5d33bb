#pragma once

#include <QByteArray>
#include <QString>

// Rewrites the changelog an update site sent into HTML whose parsing and
// layout take time in proportion to its size, whatever it holds. A text
// document lays nested tables out again for each level and recurses for
// nested frames and lists; so only a few plain elements are kept, none with
// attributes but a link's http or https address, and nesting, tables and
// length are bounded:
//
// - an element that would lie deeper than MaxDepth, a list deeper than
//   MaxListDepth or a table deeper than MaxTableDepth is left out, its text
//   kept where it stands: where the element would have begun a block, on a
//   line of its own (in a table, after a blank), never run into the word
//   before it;
// - a row holds at most MaxColumns cells; all tables together at most
//   MaxCells tables, rows and cells, after which table markup is left out;
// - a character carries at most MaxMarks combining marks, counted across
//   the tags between them, and a word of more than MaxWordChars characters
//   may break after each MaxWordChars;
// - a text layout shapes each run of one format, script and direction on
//   its own: after MaxInlineRuns inline elements the rest are left out,
//   their text kept;
// - tables are laid out whole, a nested one again for each level: after
//   MaxTableChars characters or MaxTableRuns runs of text in tables, the
//   open tables end and no more table markup is kept, the text going on
//   below them;
// - a block is laid out at once: one of more than MaxBlockChars characters
//   is split;
// - a list's items are numbered anew for each one added: after
//   MaxListItems items (a paragraph separator in one adds one) the list
//   ends, and what follows stands below it;
// - after MaxBlocks blocks and line breaks (a line end in preformatted
//   text is a block of its own), MaxScriptRuns changes of script or
//   direction (a tab in preformatted text is a run of its own), or
//   MaxTextChars characters of text, the rest of the changelog is not
//   shown: an ellipsis on a line of its own stands in its place.
//
// Characters a text document would read as an object's place or a frame's
// edge, and noncharacters, are dropped.
//
// Scripts, styles, comments and the title are dropped with their content;
// any other element not kept leaves its text. Character references are
// read here, so the result holds none but those it writes itself. Every
// step moves forward through the input: the work is linear in its size.
class ChangelogSanitizer
{
public:
    static constexpr int MaxDepth = 24;
    static constexpr int MaxListDepth = 8;
    static constexpr int MaxListItems = 500;
    static constexpr int MaxTableDepth = 2;
    static constexpr int MaxColumns = 16;
    static constexpr int MaxCells = 1000;
    static constexpr int MaxBlocks = 5000;
    static constexpr int MaxTextChars = 128 * 1024;
    static constexpr int MaxMarks = 4;
    static constexpr int MaxInlineRuns = 4000;
    static constexpr int MaxScriptRuns = 8000;
    static constexpr int MaxTableChars = 8 * 1024;
    static constexpr int MaxTableRuns = 1000;
    static constexpr int MaxBlockChars = 4096;
    static constexpr int MaxWordChars = 100;
    static constexpr int MaxHrefChars = 2048;

    // The body as sent: UTF-8, read up to its first NUL byte.
    static QString sanitize(const QByteArray& body);
};
