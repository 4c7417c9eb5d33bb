#include "update/changelogsanitizer.h"

#include <QVector>

namespace {

enum Kind {
    Unknown, // its tags are left out, its text kept
    Raw,     // left out with all it holds
    Inline,
    Block,
    List,
    Item,
    Table,
    Row,
    Cell,
    Void,
};

struct TagInfo
{
    const char* name;
    Kind kind;
};

const TagInfo kTags[] = {
    {"", Unknown},        {"p", Block},        {"div", Block},      {"h1", Block},       {"h2", Block},
    {"h3", Block},        {"h4", Block},       {"h5", Block},       {"h6", Block},       {"blockquote", Block},
    {"pre", Block},       {"dl", Block},       {"dt", Block},       {"dd", Block},       {"ul", List},
    {"ol", List},         {"li", Item},        {"table", Table},    {"tr", Row},         {"td", Cell},
    {"th", Cell},         {"br", Void},        {"hr", Void},        {"a", Inline},       {"b", Inline},
    {"i", Inline},        {"u", Inline},       {"em", Inline},      {"strong", Inline},  {"code", Inline},
    {"tt", Inline},       {"sub", Inline},     {"sup", Inline},     {"span", Inline},    {"s", Inline},
    {"kbd", Inline},      {"small", Inline},   {"script", Raw},     {"style", Raw},      {"title", Raw},
    {"textarea", Raw},    {"xmp", Raw},        {"template", Raw},   {"noscript", Raw},   {"iframe", Raw},
    {"object", Raw},      {"svg", Raw},        {"math", Raw},
};
constexpr int kTagCount = int(sizeof(kTags) / sizeof(kTags[0]));
constexpr int kMaxNameLength = 10;

int tagIndex(const QString& name)
{
    for (int i = 1; i < kTagCount; ++i) {
        if (name == QLatin1String(kTags[i].name))
            return i;
    }
    return 0;
}

int preTag()
{
    static const int index = tagIndex(QStringLiteral("pre"));
    return index;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
           || c == QLatin1Char('\f');
}

const struct
{
    const char* name;
    char16_t code;
} kEntities[] = {
    {"amp", u'&'},      {"lt", u'<'},       {"gt", u'>'},       {"quot", u'"'},     {"apos", u'\''},
    {"nbsp", 0x00a0},   {"copy", 0x00a9},   {"reg", 0x00ae},    {"trade", 0x2122},  {"hellip", 0x2026},
    {"mdash", 0x2014},  {"ndash", 0x2013},  {"laquo", 0x00ab},  {"raquo", 0x00bb},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"ldquo", 0x201c},  {"rdquo", 0x201d},  {"bull", 0x2022},   {"middot", 0x00b7},
    {"euro", 0x20ac},   {"times", 0x00d7},  {"deg", 0x00b0},    {"shy", 0x00ad},    {"larr", 0x2190},
    {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},
};

// A character reference at text[at] ("&...;"): its code point and length,
// or 0 when it is none this reader knows (the '&' is then plain text).
uint readReference(const QString& text, int at, int* length)
{
    constexpr int maxLength = 12;
    const int end = qMin(text.size(), at + 2 + maxLength);
    int semicolon = -1;
    for (int i = at + 1; i < end; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(';')) {
            semicolon = i;
            break;
        }
        if (!isAsciiAlnum(c) && c != QLatin1Char('#'))
            return 0;
    }
    if (semicolon < 0)
        return 0;
    const QStringRef body = text.midRef(at + 1, semicolon - at - 1);
    *length = semicolon - at + 1;
    if (body.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = body.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? body.mid(2).toUInt(&ok, 16)
                                                                                    : body.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return 0xfffd;
        return code;
    }
    for (const auto& entity : kEntities) {
        if (body == QLatin1String(entity.name))
            return entity.code;
    }
    return 0;
}

// Characters a text document gives a meaning of its own (an object's
// place, the edge of a frame) or none at all: never text of a changelog.
bool isDropped(uint code)
{
    return code == 0xfeff || code == 0xfffc || (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) == 0xfffe;
}

// The characters that set the writing direction themselves.
bool isDirectionControl(uint code)
{
    return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e)
           || (code >= 0x2066 && code <= 0x2069);
}

bool isMark(uint code)
{
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The address of a link, when it is an http or https one of bounded length.
QString linkAddress(const QStringRef& attributes)
{
    int i = 0;
    const int n = attributes.size();
    while (i < n) {
        while (i < n && (isSpace(attributes.at(i)) || attributes.at(i) == QLatin1Char('/')))
            ++i;
        const int nameStart = i;
        while (i < n && !isSpace(attributes.at(i)) && attributes.at(i) != QLatin1Char('=')
               && attributes.at(i) != QLatin1Char('/'))
            ++i;
        const QStringRef name = attributes.mid(nameStart, i - nameStart);
        while (i < n && isSpace(attributes.at(i)))
            ++i;
        QStringRef value;
        if (i < n && attributes.at(i) == QLatin1Char('=')) {
            ++i;
            while (i < n && isSpace(attributes.at(i)))
                ++i;
            if (i < n && (attributes.at(i) == QLatin1Char('"') || attributes.at(i) == QLatin1Char('\''))) {
                const QChar quote = attributes.at(i++);
                const int start = i;
                while (i < n && attributes.at(i) != quote)
                    ++i;
                value = attributes.mid(start, i - start);
                ++i;
            } else {
                const int start = i;
                while (i < n && !isSpace(attributes.at(i)))
                    ++i;
                value = attributes.mid(start, i - start);
            }
        } else if (name.isEmpty()) {
            ++i; // a stray character
        }
        if (name.compare(QLatin1String("href"), Qt::CaseInsensitive) == 0) {
            const QString address = value.trimmed().toString().replace(QLatin1String("&amp;"), QLatin1String("&"));
            if (address.size() <= ChangelogSanitizer::MaxHrefChars
                && (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
                    || address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)))
                return address;
            return QString();
        }
    }
    return QString();
}

class Writer
{
public:
    QString out;
    bool stopped = false;

    // An element that starts a block starts one even where it is left out:
    // its text goes on a line of its own instead of running into the text
    // before it.
    void open(int tag, const QStringRef& attributes)
    {
        keep(tag, attributes);
        switch (kTags[tag].kind) {
        case Block:
        case List:
        case Item:
        case Table:
        case Row:
        case Cell:
            // Written with the next character, so that nothing but text
            // gets a break before it.
            breakPending = loose;
            return;
        default:
            return;
        }
    }

    void close(int tag)
    {
        const Kind kind = kTags[tag].kind;
        if (kind == Unknown || kind == Raw || kind == Void)
            return;
        // A closing tag does not reach across a cell or a table it lies in.
        for (int i = stack.size() - 1; i >= 0; --i) {
            if (stack.at(i) == tag) {
                closeTo(i);
                return;
            }
            const Kind k = kTags[stack.at(i)].kind;
            if (k == Table && kind != Table)
                return;
            if (k == Cell && kind != Table && kind != Row)
                return;
        }
    }

    void text(uint code)
    {
        if (stopped || isDropped(code))
            return;
        if (!stack.isEmpty()) {
            const Kind top = kTags[stack.last()].kind;
            if (top == Table || top == Row)
                return; // only cells hold text
        }
        if (code < 0x20 && code != '\n' && code != '\t')
            return;
        if (code == 0x7f)
            return;
        if (breakPending) {
            breakLine();
            if (stopped)
                return;
        }
        // The marks on one character, whatever tags stand between them.
        if (isMark(code)) {
            if (marks >= ChangelogSanitizer::MaxMarks)
                return;
            ++marks;
        } else {
            marks = 0;
        }
        if (startsScriptRun(code)) {
            if (++scriptRuns > ChangelogSanitizer::MaxScriptRuns) {
                stopped = true;
                return;
            }
            countTableRun();
        }
        if (tables > 0 && ++tableChars > ChangelogSanitizer::MaxTableChars)
            leaveTables();
        // Either starts a block of its own.
        if ((code == '\n' && pres > 0) || code == 0x2029) {
            if (!countBlock() || (code == 0x2029 && !separatorFits()))
                return;
        }
        if (++textChars > ChangelogSanitizer::MaxTextChars) {
            stopped = true;
            return;
        }
        if (!growBlock())
            return;
        if (code == 0x2029 || (code == '\n' && pres > 0))
            blockEdge();
        else
            loose = true;
        // Lines are broken within a long word in time that grows with the
        // square of its length: a word gets a chance to break (a zero-width
        // space) every so many characters.
        if (code == ' ' || code == '\n' || code == '\t' || code == 0x200b || code == 0x2029) {
            wordChars = 0;
        } else if (++wordChars > ChangelogSanitizer::MaxWordChars) {
            out += QChar(0x200b);
            wordChars = 1;
        }
        switch (code) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            if (QChar::requiresSurrogates(code)) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(ushort(code));
            }
        }
    }

    // A changelog cut at a bound says so: an ellipsis on a line of its
    // own, rather than a last word that just breaks off.
    void finish()
    {
        closeTo(0);
        if (stopped)
            out += QStringLiteral("<p>\u2026</p>");
    }

private:
    void keep(int tag, const QStringRef& attributes)
    {
        const Kind kind = kTags[tag].kind;
        const Kind top = stack.isEmpty() ? Unknown : kTags[stack.last()].kind;
        const bool inTableOnly = top == Table || top == Row;
        switch (kind) {
        case Unknown:
        case Raw:
            return;
        case Void: {
            if (inTableOnly)
                return;
            // A rule is a block of its own, a line break one more line of
            // the block it stands in.
            const bool rule = QLatin1String(kTags[tag].name) == QLatin1String("hr");
            const bool counted = rule ? countBlock() : growBlock() && countBlock(false);
            if (!counted)
                return;
            out += QLatin1Char('<') + QLatin1String(kTags[tag].name) + QLatin1Char('>');
            blockEdge();
            return;
        }
        case Inline:
            // Each starts a run of its own format, shaped on its own.
            if (inTableOnly || stack.size() >= ChangelogSanitizer::MaxDepth
                || inlineRuns >= ChangelogSanitizer::MaxInlineRuns)
                return;
            if (tag == tagIndex(QStringLiteral("a"))) {
                const QString address = linkAddress(attributes);
                if (address.isEmpty())
                    return;
                countTableRun();
                ++inlineRuns;
                push(tag, QStringLiteral("<a href=\"%1\">").arg(address.toHtmlEscaped()));
                return;
            }
            countTableRun();
            ++inlineRuns;
            push(tag);
            return;
        case Block:
            if (inTableOnly || stack.size() >= ChangelogSanitizer::MaxDepth || !countBlock())
                return;
            push(tag);
            return;
        case List:
            if (inTableOnly || stack.size() >= ChangelogSanitizer::MaxDepth
                || lists >= ChangelogSanitizer::MaxListDepth || !countBlock())
                return;
            ++lists;
            push(tag);
            return;
        case Item: {
            // Belongs to the innermost list; closes what is open in it.
            const int list = innermost(List, Cell);
            if (list < 0 || list + 2 > ChangelogSanitizer::MaxDepth)
                return;
            if (members.at(list) >= ChangelogSanitizer::MaxListItems) {
                closeTo(list);
                return;
            }
            if (!countBlock())
                return;
            closeTo(list + 1);
            ++members[list];
            push(tag);
            return;
        }
        case Table:
            // Room for a row and a cell inside it.
            if (inTableOnly || stack.size() + 3 > ChangelogSanitizer::MaxDepth
                || tables >= ChangelogSanitizer::MaxTableDepth || cells <= 0 || !countBlock())
                return;
            ++tables;
            --cells;
            push(tag);
            return;
        case Row: {
            const int table = innermost(Table, Unknown);
            if (table < 0 || cells <= 0 || !countBlock())
                return;
            closeTo(table + 1);
            --cells;
            push(tag);
            return;
        }
        case Cell: {
            const int table = innermost(Table, Unknown);
            if (table < 0)
                return;
            const bool rowOpen = stack.size() > table + 1 && kTags[stack.at(table + 1)].kind == Row;
            if (rowOpen && (members.at(table + 1) >= ChangelogSanitizer::MaxColumns || cells <= 0))
                return; // its text joins the cell before
            if (!rowOpen && cells <= 1)
                return;
            if (!countBlock())
                return;
            if (!rowOpen) {
                closeTo(table + 1);
                --cells;
                push(tagIndex(QStringLiteral("tr")));
            }
            closeTo(table + 2);
            ++members[table + 1];
            --cells;
            push(tag);
            return;
        }
        }
    }

    // Text of an element left out that would have begun a block, after
    // text: a line break (counted as one) keeps it apart; in a table, where
    // lines cost more, a blank.
    void breakLine()
    {
        breakPending = false;
        if (tables > 0) {
            text(' ');
        } else if (growBlock() && countBlock(false)) {
            out += QLatin1String("<br>");
            blockEdge();
        }
    }

    // A block begins or ends, or a line breaks: no word goes on across it.
    void blockEdge()
    {
        loose = false;
        breakPending = false;
        wordChars = 0;
    }

    QVector<int> stack;   // open elements, by tag index
    QVector<int> members; // beside each: the cells of a row, the items of a list so far
    int lists = 0;
    int tables = 0;
    int cells = ChangelogSanitizer::MaxCells;
    int blocks = 0;
    int textChars = 0;
    int wordChars = 0;
    int marks = 0;
    // The run a character belongs to by its script and direction: neutral
    // ones (spaces, punctuation, most symbols) join the run they stand in.
    enum { NoRun = -1, NumberRun = -2, AloneRun = -3 };

    int pres = 0; // open preformatted blocks
    int tableChars = 0;
    int tableRuns = 0;
    int blockChars = 0; // text since the last block began
    bool loose = false;        // text written since a block began or a line broke
    bool breakPending = false; // a line break to write before the next character
    int inlineRuns = 0;
    int scriptRuns = 0;
    int lastRun = NoRun;
    bool rightToLeft = false;

    // Whether the character ends a run of text of one script and direction
    // and starts another: a text layout shapes each such run on its own.
    bool startsScriptRun(uint code)
    {
        // Each of these is a run of its own.
        if (isDirectionControl(code) || (code == '\t' && pres > 0)) {
            lastRun = AloneRun;
            return true;
        }
        int run = NoRun;
        const QChar::Script script = QChar::script(code);
        const QChar::Direction direction = QChar::direction(code);
        if (script == QChar::Script_Common || script == QChar::Script_Inherited || script == QChar::Script_Unknown) {
            // Numbers within right-to-left text are laid out left to right.
            if (!rightToLeft || (direction != QChar::DirEN && direction != QChar::DirAN))
                return false;
            run = NumberRun;
        } else {
            run = int(script);
            if (direction == QChar::DirL)
                rightToLeft = false;
            else if (direction == QChar::DirR || direction == QChar::DirAL)
                rightToLeft = true;
        }
        if (run == lastRun)
            return false;
        const bool change = lastRun != NoRun;
        lastRun = run;
        return change;
    }

    // A block is laid out at once, however long: a long one is split.
    bool growBlock()
    {
        if (++blockChars <= ChangelogSanitizer::MaxBlockChars)
            return true;
        if (!countBlock())
            return false;
        if (separatorFits())
            out += QChar(QChar::ParagraphSeparator);
        blockEdge();
        blockChars = 1;
        return true;
    }

    // A text document numbers a list's items anew for each one added, and
    // a paragraph separator in an item adds one: a list ends after its
    // share, and what follows stands below it. Answers whether a separator
    // is still to be written here (the end of a list is a block's end too).
    bool separatorFits()
    {
        for (int i = stack.size() - 1; i >= 0; --i) {
            const Kind kind = kTags[stack.at(i)].kind;
            if (kind == Inline)
                continue;
            if (kind != Item)
                return true;
            const int list = i - 1; // an item lies right inside its list
            if (members.at(list) >= ChangelogSanitizer::MaxListItems) {
                closeTo(list);
                return false;
            }
            ++members[list];
            return true;
        }
        return true;
    }

    // A table is laid out whole, and again for each table around it: past
    // their share of text and runs the tables end, and what follows stands
    // below them.
    void countTableRun()
    {
        if (tables > 0 && ++tableRuns > ChangelogSanitizer::MaxTableRuns)
            leaveTables();
    }

    // Ends every open table, and with them all table markup from here on.
    void leaveTables()
    {
        for (int i = 0; i < stack.size(); ++i) {
            if (kTags[stack.at(i)].kind == Table) {
                closeTo(i);
                break;
            }
        }
        cells = 0;
    }

    // Counts a block, or a line break within one (`startsBlock` false).
    bool countBlock(bool startsBlock = true)
    {
        if (++blocks > ChangelogSanitizer::MaxBlocks) {
            stopped = true;
            return false;
        }
        if (startsBlock)
            blockChars = 0;
        return true;
    }

    void push(int tag, const QString& openTag = QString())
    {
        out += openTag.isEmpty() ? QLatin1Char('<') + QLatin1String(kTags[tag].name) + QLatin1Char('>') : openTag;
        if (kTags[tag].kind != Inline)
            blockEdge();
        stack.append(tag);
        members.append(0);
        if (tag == preTag())
            ++pres;
    }

    void closeTo(int size)
    {
        while (stack.size() > size) {
            const int tag = stack.takeLast();
            members.removeLast();
            if (kTags[tag].kind == List)
                --lists;
            else if (kTags[tag].kind == Table)
                --tables;
            else if (tag == preTag())
                --pres;
            out += QLatin1String("</") + QLatin1String(kTags[tag].name) + QLatin1Char('>');
            if (kTags[tag].kind != Inline)
                blockEdge();
        }
    }

    // The innermost open element of that kind, not looking past a `stop`.
    int innermost(Kind kind, Kind stop) const
    {
        for (int i = stack.size() - 1; i >= 0; --i) {
            const Kind k = kTags[stack.at(i)].kind;
            if (k == kind)
                return i;
            if (k == stop)
                return -1;
        }
        return -1;
    }
};

} // namespace

QString ChangelogSanitizer::sanitize(const QByteArray& body)
{
    const int nul = body.indexOf('\0');
    const QString s = QString::fromUtf8(nul >= 0 ? body.left(nul) : body);
    Writer w;
    w.out.reserve(qMin(s.size() + s.size() / 4, MaxTextChars * 2));
    const int n = s.size();
    // Where the next '>' lies, searched once per stretch: -1 not yet known,
    // -2 none after this point.
    int gt = -1;
    auto nextGt = [&](int from) {
        if (gt == -2)
            return -1;
        if (gt < from) {
            gt = s.indexOf(QLatin1Char('>'), from);
            if (gt < 0) {
                gt = -2;
                return -1;
            }
        }
        return gt;
    };
    int i = 0;
    while (i < n && !w.stopped) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('<') && i + 1 < n) {
            const QChar next = s.at(i + 1);
            if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
                // A comment, a declaration or an instruction: never shown.
                int end = -1;
                if (s.midRef(i, 4) == QLatin1String("<!--")) {
                    end = s.indexOf(QLatin1String("-->"), i + 4);
                    end = end < 0 ? -1 : end + 2;
                } else {
                    end = nextGt(i);
                }
                if (end < 0)
                    break;
                i = end + 1;
                continue;
            }
            const bool closing = next == QLatin1Char('/');
            const int nameStart = i + (closing ? 2 : 1);
            if (nameStart < n && isAsciiLetter(s.at(nameStart))) {
                const int end = nextGt(nameStart);
                if (end >= 0) {
                    int nameEnd = nameStart;
                    while (nameEnd < end && isAsciiAlnum(s.at(nameEnd)))
                        ++nameEnd;
                    const int tag = nameEnd - nameStart <= kMaxNameLength
                                        ? tagIndex(s.mid(nameStart, nameEnd - nameStart).toLower())
                                        : 0;
                    i = end + 1;
                    if (closing) {
                        w.close(tag);
                    } else if (kTags[tag].kind == Raw) {
                        // Skipped up to its closing tag, or to the end.
                        const int close = s.indexOf(QLatin1String("</") + QLatin1String(kTags[tag].name), i,
                                                    Qt::CaseInsensitive);
                        if (close < 0)
                            break;
                        i = close;
                    } else {
                        w.open(tag, s.midRef(nameEnd, end - nameEnd));
                    }
                    continue;
                }
            }
        }
        if (c == QLatin1Char('&')) {
            int length = 0;
            const uint code = readReference(s, i, &length);
            if (code != 0) {
                w.text(code);
                i += length;
                continue;
            }
        }
        if (c.isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate()) {
            w.text(QChar::surrogateToUcs4(c, s.at(i + 1)));
            i += 2;
            continue;
        }
        w.text(c.isSurrogate() ? 0xfffd : c.unicode());
        ++i;
    }
    w.finish();
    return w.out;
}
