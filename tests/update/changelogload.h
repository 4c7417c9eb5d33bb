#pragma once

// What a changelog's text document asks of text layout, read back from the
// document itself: the things whose number decides how long laying it out
// takes.

#include <QChar>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>

struct ChangelogLoad
{
    int blocks = 0;
    int longestBlock = 0;   // characters, its separator included
    int fragments = 0;      // runs of one character format
    int longestMarks = 0;   // combining marks in a row
    int scriptRuns = 0;     // changes from one script to another
    int tableChars = 0;     // characters of blocks in table cells
    int tableScriptRuns = 0;
    int longestList = 0;    // blocks of one list
};

namespace changelogload {

inline bool isMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
           || category == QChar::Mark_Enclosing;
}

// Script changes in a text, neutral characters (spaces, digits, symbols)
// taking no side.
inline int scriptChanges(const QString& text)
{
    int changes = 0;
    QChar::Script last = QChar::Script_Unknown;
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const QChar::Script script = QChar::script(code);
        if (script == QChar::Script_Common || script == QChar::Script_Inherited || script == QChar::Script_Unknown)
            continue;
        if (last != QChar::Script_Unknown && script != last)
            ++changes;
        last = script;
    }
    return changes;
}

} // namespace changelogload

inline ChangelogLoad changelogLoadOf(QTextDocument* doc)
{
    ChangelogLoad load;
    QString text;
    QString tableText;
    int marks = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        ++load.blocks;
        load.longestBlock = std::max(load.longestBlock, b.length());
        if (QTextList* list = b.textList())
            load.longestList = std::max(load.longestList, list->count());
        for (auto it = b.begin(); !it.atEnd(); ++it)
            ++load.fragments;
        const QString blockText = b.text();
        for (const QChar c : blockText) {
            marks = changelogload::isMark(c) ? marks + 1 : 0;
            load.longestMarks = std::max(load.longestMarks, marks);
        }
        text += blockText + QLatin1Char('\n');
        if (QTextCursor(b).currentTable()) {
            load.tableChars += b.length();
            tableText += blockText + QLatin1Char('\n');
        }
    }
    load.scriptRuns = changelogload::scriptChanges(text);
    load.tableScriptRuns = changelogload::scriptChanges(tableText);
    return load;
}
