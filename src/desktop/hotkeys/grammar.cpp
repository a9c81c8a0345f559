#include "desktop/hotkeys/grammar.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>

namespace velno {
namespace {

// No word boundaries: a modifier word is found wherever it stands, unless it is
// already a bracketed name. At each position the alternatives are tried in order.
// Matching without regard to case also takes letters whose case folding is ASCII
// (U+017F, long s, for "s"), so a match is looked up by its case folding.
const QRegularExpression KEY_PATTERN(QStringLiteral("(?<!<)(ctrl|control|alt|option|shift|super|command|cmd)(?!>)"),
                                     QRegularExpression::CaseInsensitiveOption);

const std::map<QString, QString> KEY_REPLACEMENTS{
    {QStringLiteral("ctrl"), QStringLiteral("<ctrl>")},   {QStringLiteral("control"), QStringLiteral("<ctrl>")},
    {QStringLiteral("alt"), QStringLiteral("<alt>")},     {QStringLiteral("option"), QStringLiteral("<alt>")},
    {QStringLiteral("shift"), QStringLiteral("<shift>")}, {QStringLiteral("super"), QStringLiteral("<super>")},
    {QStringLiteral("command"), QStringLiteral("<cmd>")}, {QStringLiteral("cmd"), QStringLiteral("<cmd>")},
};

// "super" is not a sided word: the capture box never writes a sided Super key.
const QRegularExpression SIDED_KEY_PATTERN(
    QStringLiteral("^\\s*(left|right)[\\s_-]*(ctrl|control|alt|option|shift|command|cmd)\\s*$"),
    QRegularExpression::CaseInsensitiveOption);

const std::map<QString, std::string> SIDE_SUFFIX{{QStringLiteral("left"), "l"}, {QStringLiteral("right"), "r"}};

const std::map<QString, std::string> SIDED_BASE_NAME{
    {QStringLiteral("ctrl"), "ctrl"},  {QStringLiteral("control"), "ctrl"}, {QStringLiteral("alt"), "alt"},
    {QStringLiteral("option"), "alt"}, {QStringLiteral("shift"), "shift"},  {QStringLiteral("command"), "cmd"},
    {QStringLiteral("cmd"), "cmd"},
};

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::string _normalize_hotkey_string(std::string_view hotkey) {
    const QString input = qt(hotkey);
    QString replaced;
    qsizetype done = 0;
    auto matches = KEY_PATTERN.globalMatch(input);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        replaced += input.mid(done, match.capturedStart() - done);
        replaced += KEY_REPLACEMENTS.at(match.captured(1).toCaseFolded());
        done = match.capturedEnd();
    }
    replaced += input.mid(done);

    QStringList kept;
    for (const QString& part : replaced.toLower().split(QLatin1Char('+')))
        if (!kept.contains(part)) kept.append(part);
    return kept.join(QLatin1Char('+')).toStdString();
}

bool same_hotkey(std::string_view a, std::string_view b) {
    const auto sided_a = _sided_key_name(a);
    const auto sided_b = _sided_key_name(b);
    if (sided_a || sided_b) return sided_a == sided_b;
    auto parts = [](std::string_view hotkey) {
        QStringList list = qt(_normalize_hotkey_string(hotkey)).split(QLatin1Char('+'));
        list.sort();
        return list;
    };
    return parts(a) == parts(b);
}

std::optional<std::string> _sided_key_name(std::string_view hotkey) {
    const QRegularExpressionMatch match = SIDED_KEY_PATTERN.match(qt(hotkey));
    if (!match.hasMatch()) return std::nullopt;
    return SIDED_BASE_NAME.at(match.captured(2).toCaseFolded()) + "_" +
           SIDE_SUFFIX.at(match.captured(1).toCaseFolded());
}

std::optional<ModifierKey> modifier_key_of_sided_name(std::string_view sided_name) {
    static const std::map<std::string_view, ModifierKey> keys{
        {"alt_l", ModifierKey::AltL},     {"alt_r", ModifierKey::AltR},     {"ctrl_l", ModifierKey::CtrlL},
        {"ctrl_r", ModifierKey::CtrlR},   {"shift_l", ModifierKey::ShiftL}, {"shift_r", ModifierKey::ShiftR},
        {"cmd_l", ModifierKey::CmdL},     {"cmd_r", ModifierKey::CmdR},
    };
    if (auto it = keys.find(sided_name); it != keys.end()) return it->second;
    return std::nullopt;
}

ParsedHotkey parse_hotkey(std::string_view internal_form) {
    ParsedHotkey result;
    for (const QString& part : qt(internal_form).split(QLatin1Char('+'))) {
        const QList<uint> characters = part.toUcs4();
        if (characters.size() == 1) {
            HotkeyKey key;
            key.character = static_cast<char32_t>(characters.front());
            result.keys.push_back(key);
            continue;
        }
        if (part.isEmpty()) {
            result.error = "empty key in '" + std::string(internal_form) + "'";
            break;
        }
        if (part.size() > 2 && part.startsWith(QLatin1Char('<')) && part.endsWith(QLatin1Char('>'))) {
            if (auto key = key_for_name(part.mid(1, part.size() - 2).toStdString())) {
                result.keys.push_back(*key);
                continue;
            }
            result.error = "unknown key name '" + part.toStdString() + "'";
            break;
        }
        result.error = "'" + part.toStdString() + "' is neither one character nor a key name in angle brackets";
        break;
    }
    if (!result.ok()) result.keys.clear();
    return result;
}

}  // namespace velno
