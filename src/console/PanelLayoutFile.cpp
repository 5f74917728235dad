// Reading and writing the status page's layout file.
#include "console/PanelLayoutFile.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/GbkCodec.h"

namespace console {

// The order matters: the reader stops at the first missing colour, and the writer pairs colors[k]
// with entry k. Each name fills the colour slot of the state beside it, e.g. "Color_Connect" fills
// slot 7.
const std::array<TLayoutColorAttr, 9> kLayoutColorAttrs = {{
    {"Color_IDLE", 1},
    {"Color_Connect", 7},
    {"Color_CalledRing", 2},
    {"Color_BackCallRing", 3},
    {"Color_Dial", 4},
    {"Color_Oncall", 5},
    {"Color_Hurryup", 6},
    {"Color_OutService", 0},
    {"Color_Other", 8},
}};

namespace {

constexpr auto kRoot = "PhonePanels";
constexpr auto kGroup = "PhonePanelsGrp1";
constexpr auto kPanel = "PhonePanel";

// A decimal 32-bit signed number, nothing else (blanks around it allowed).
std::optional<int32_t> ParseInt32(QStringView text) {
    // A missing attribute reads as empty text, and toInt fails on it. A value outside the int
    // range also fails, so both give nullopt.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return int32_t(value);
}

void ReadGroup(QXmlStreamReader& xml, TPanelLayout& layout) {
    // HasGroup is set before anything is read, so ParsePanelLayout reads only the first group
    // element.
    layout.HasGroup = true;
    const QXmlStreamAttributes attrs = xml.attributes();
    // The colours are taken in table order up to the first gap. If Color_Dial (the fifth) is
    // missing or not a number, only the first four colours are kept and every later one is
    // dropped.
    for (const TLayoutColorAttr& attr : kLayoutColorAttrs) {
        if (!attrs.hasAttribute(QLatin1String(attr.Name))) break;
        const auto value = ParseInt32(attrs.value(QLatin1String(attr.Name)));
        if (!value) break;
        layout.Colors.append(*value);
    }
    // Each child is skipped to its end after its ID is read, whether or not it is a PhonePanel.
    // The reader therefore always stands after a complete element when it looks for the next
    // sibling.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String(kPanel)) {
            const auto id = ParseInt32(xml.attributes().value(QLatin1String("ID")));
            if (id)
                layout.PanelIds.append(*id);
            else
                ++layout.SkippedPanels;
        }
        xml.skipCurrentElement();
    }
}

}  // namespace

std::optional<TPanelLayout> ParsePanelLayout(const QByteArray& bytes, QString* error) {
    // The file declares GB2312; decode it ourselves so that the reader works on text.
    QXmlStreamReader xml(platform::DecodeUtf8OrGbk(bytes));
    TPanelLayout layout;
    // The first start element must be the root; an empty or non-XML input also fails here, with
    // the reader's own error text.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot)) {
        if (error) {
            *error = xml.hasError() ? xml.errorString()
                                    : QStringLiteral("根元素不是 %1").arg(QLatin1String(kRoot));
        }
        return std::nullopt;
    }
    while (xml.readNextStartElement()) {
        // Only the first PhonePanelsGrp1 element is read. Any later group and any other child of
        // the root are skipped.
        if (xml.name() == QLatin1String(kGroup) && !layout.HasGroup)
            ReadGroup(xml, layout);
        else
            xml.skipCurrentElement();
    }
    while (!xml.atEnd() && !xml.hasError()) xml.readNext();
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("第%1行: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return std::nullopt;
    }
    return layout;
}

// The writer fills a QString without writeStartDocument. The GB2312 declaration is then put in
// front by hand, and the whole text is encoded as GBK.
QByteArray FormatPanelLayout(const std::array<int32_t, 9>& colors,
                             const QList<TLayoutPanel>& panels) {
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartElement(QLatin1String(kRoot));
    xml.writeStartElement(QLatin1String(kGroup));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Normal"));
    // colors[k] is written under the name of kLayoutColorAttrs[k], so the array must be in table
    // order, not in state order.
    for (size_t k = 0; k < kLayoutColorAttrs.size(); ++k)
        xml.writeAttribute(QLatin1String(kLayoutColorAttrs[k].Name), QString::number(colors[k]));
    for (const TLayoutPanel& panel : panels) {
        xml.writeEmptyElement(QLatin1String(kPanel));
        xml.writeAttribute(QStringLiteral("ID"), QString::number(panel.ID));
        xml.writeAttribute(QStringLiteral("left"), QString::number(panel.Left));
        xml.writeAttribute(QStringLiteral("Top"), QString::number(panel.Top));
    }
    // Both end elements are needed: the first closes the group, the second the root.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // With auto-formatting the writer starts the root on a new line.
    return platform::EncodeGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"GB2312\"?>") +
                               text);
}

}  // namespace console
