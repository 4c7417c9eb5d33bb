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
//   kept where it stands;
// - a row holds at most MaxColumns cells; all tables together at most
//   MaxCells tables, rows and cells, after which table markup is left out;
// - a character carries at most MaxMarks combining marks, and a word of
//   more than MaxWordChars characters may break after each MaxWordChars;
// - after MaxBlocks blocks and line breaks, or MaxTextChars characters of
//   text, the rest of the changelog is not shown.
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
    static constexpr int MaxTableDepth = 2;
    static constexpr int MaxColumns = 16;
    static constexpr int MaxCells = 1000;
    static constexpr int MaxBlocks = 5000;
    static constexpr int MaxTextChars = 128 * 1024;
    static constexpr int MaxMarks = 4;
    static constexpr int MaxWordChars = 100;
    static constexpr int MaxHrefChars = 2048;

    // The body as sent: UTF-8, read up to its first NUL byte.
    static QString sanitize(const QByteArray& body);
};
