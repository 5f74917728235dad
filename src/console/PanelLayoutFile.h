// The status page's layout file (PhonePanels.xml): state colours and panel order, read and written
// as GBK text with a "GB2312" declaration.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace console {

// A colour attribute of the group element and the state whose colour it holds.
struct TLayoutColorAttr {
    const char* Name;
    int State;
};
// The nine colour attributes in the order they are written and read.
extern const std::array<TLayoutColorAttr, 9> kLayoutColorAttrs;

// One saved panel.
struct TLayoutPanel {
    int ID = 0;
    int Left = 0;
    int Top = 0;
};

// What a layout file holds.
struct TPanelLayout {
    bool HasGroup = false;  // false: no PhonePanelsGrp1 element, nothing else is meaningful
    // Colours in attribute order, up to the first missing or non-numeric one.
    QList<int32_t> Colors;
    // IDs of the PhonePanel elements in document order; elements whose ID is missing or not a
    // number are left out (see SkippedPanels).
    QList<int> PanelIds;
    int SkippedPanels = 0;
};

// Parses the file's bytes. Returns nullopt (and sets `error`) when they are not well-formed XML or
// the root is not PhonePanels.
std::optional<TPanelLayout> ParsePanelLayout(const QByteArray& bytes, QString* error = nullptr);

// The file's bytes: declaration, root, group with name "Normal" and the nine colours (in attribute
// order), one PhonePanel per entry of `panels`.
QByteArray FormatPanelLayout(const std::array<int32_t, 9>& colors,
                             const QList<TLayoutPanel>& panels);

}  // namespace console
