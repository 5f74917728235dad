// The client slot pool: index-linked used and free lists over a fixed array.
#include "clientservice/RecordUsers.h"

namespace clientservice {

// Only the socket and the list links are cleared. ConnectTime, Authenticated and ID keep their
// values.
void TRecordUser::Reset() {
    Socket = nullptr;
    nextID = -1;
    priorID = -1;
}

TRecordUsers::TRecordUsers() { Init(); }

void TRecordUsers::Init() {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(slots_.size()); ++i) {
        slots_[static_cast<std::size_t>(i)].ID = i;
        slots_[static_cast<std::size_t>(i)].Reset();
    }
    // The used list starts empty, its head linked straight to its tail.
    Slot(UsedHead).nextID = UsedTail;
    Slot(UsedTail).priorID = UsedHead;
    // Each client slot is first linked to its index neighbours. The two ends, which would point at
    // -1 and 512, are then relinked to the free-list sentinels.
    for (std::int32_t i = 0; i < kClientSlots; ++i) {
        Slot(i).nextID = i + 1;
        Slot(i).priorID = i - 1;
    }
    Slot(FreeHead).nextID = 0;
    Slot(0).priorID = FreeHead;
    Slot(FreeTail).priorID = kClientSlots - 1;
    Slot(kClientSlots - 1).nextID = FreeTail;
    used_ = 0;
}

void TRecordUsers::Unlink(std::int32_t index) {
    TRecordUser& s = Slot(index);
    // Joins the neighbours around `index`. The slot's own links are left stale until InsertAfter
    // overwrites them.
    Slot(s.priorID).nextID = s.nextID;
    Slot(s.nextID).priorID = s.priorID;
}

void TRecordUsers::InsertAfter(std::int32_t index, std::int32_t after) {
    const std::int32_t n = Slot(after).nextID;
    Slot(after).nextID = index;
    Slot(n).priorID = index;
    Slot(index).priorID = after;
    Slot(index).nextID = n;
}

TRecordUser* TRecordUsers::AllocSlot() {
    const std::int32_t a = Slot(FreeHead).nextID;
    if (a == FreeTail) return nullptr;
    Unlink(a);
    // Inserting after the used tail's predecessor appends the slot just before UsedTail, keeping
    // the used list in allocation order.
    InsertAfter(a, Slot(UsedTail).priorID);
    ++used_;
    return &Slot(a);
}

void TRecordUsers::ReleaseSlot(std::int32_t index) {
    Q_ASSERT(index >= 0 && index < kClientSlots);
    Unlink(index);
    // The slot goes to the end of the free list, so it is handed out again only after the slots
    // freed before it.
    InsertAfter(index, Slot(FreeTail).priorID);
    --used_;
}

std::int32_t TRecordUsers::FindBySocket(const QTcpSocket* socket) const {
    // Only the used list is walked, so free slots with an old Socket never match.
    for (std::int32_t i = Slot(UsedHead).nextID; i != UsedTail; i = Slot(i).nextID)
        if (Slot(i).Socket == socket) return i;
    return -1;
}

QList<std::int32_t> TRecordUsers::ListFrom(std::int32_t head, std::int32_t tail) const {
    QList<std::int32_t> list;
    for (std::int32_t i = Slot(head).nextID; i != tail; i = Slot(i).nextID) list.append(i);
    return list;
}

QStringList TRecordUsers::SlotLines() const {
    QStringList lines;
    for (const TRecordUser& s : slots_)
        lines
            << QStringLiteral("ID:%1 priorID:%2 nextID:%3").arg(s.ID).arg(s.priorID).arg(s.nextID);
    return lines;
}

}  // namespace clientservice
