// The pool of client slots of the query service: 512 slots on a used and a free list.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class QTcpSocket;

namespace clientservice {

// One slot of the pool. Plain data; the pool owns every slot.
struct TRecordUser {
    QDateTime ConnectTime;         // when the client connected
    QTcpSocket* Socket = nullptr;  // the client's connection (not owned); null when never used
    bool Authenticated = false;    // set by a successful login, cleared when the client connects
    std::int32_t nextID = -1;      // next slot on the slot's list; -1 when never linked
    std::int32_t priorID = -1;     // previous slot on the slot's list; -1 when never linked
    std::int32_t ID = 0;           // the slot's own index, fixed at creation

    void Reset();
};

// Slots 0..511 are client slots, each on exactly one of two doubly linked lists that link by
// index; slots 512..515 are the lists' head and tail sentinels. Both lists keep insertion order:
// a freed slot is handed out again only after every slot that was free before it.
//
// Thread contract: main thread only (the thread of the service's socket events). No allocation
// after construction; AllocSlot and ReleaseSlot take constant time, FindBySocket is linear in the
// number of connected clients.
class TRecordUsers {
  public:
    static constexpr std::int32_t kClientSlots = 512;
    static constexpr std::int32_t UsedHead = 512;
    static constexpr std::int32_t UsedTail = 513;
    static constexpr std::int32_t FreeHead = 514;
    static constexpr std::int32_t FreeTail = 515;

    // Constructs the pool already initialised (Init()).
    TRecordUsers();
    TRecordUsers(const TRecordUsers&) = delete;
    TRecordUsers& operator=(const TRecordUsers&) = delete;

    // Resets every slot and puts all client slots on the free list in index order.
    void Init();
    // Moves the first free slot to the end of the used list and returns it; null when all 512 are
    // in use. The caller fills Socket, ConnectTime and Authenticated.
    TRecordUser* AllocSlot();
    // Moves client slot `index` to the end of the free list; its other fields stay as they are.
    // `index` must be a used client slot (one that FindBySocket returned).
    void ReleaseSlot(std::int32_t index);
    // Index of the first used slot whose Socket is `socket`; -1 when none.
    std::int32_t FindBySocket(const QTcpSocket* socket) const;

    TRecordUser& Slot(std::int32_t index) { return slots_.at(static_cast<std::size_t>(index)); }
    const TRecordUser& Slot(std::int32_t index) const {
        return slots_.at(static_cast<std::size_t>(index));
    }
    // Client slots in list order from the head (sentinels left out).
    QList<std::int32_t> UsedList() const { return ListFrom(UsedHead, UsedTail); }
    QList<std::int32_t> FreeList() const { return ListFrom(FreeHead, FreeTail); }
    int UsedCount() const { return used_; }
    // "ID:%d priorID:%d nextID:%d" of every slot, sentinels included (the main window's dump).
    QStringList SlotLines() const;

  private:
    void Unlink(std::int32_t index);
    void InsertAfter(std::int32_t index, std::int32_t after);
    QList<std::int32_t> ListFrom(std::int32_t head, std::int32_t tail) const;

    std::array<TRecordUser, kClientSlots + 4> slots_;
    int used_ = 0;
};

}  // namespace clientservice
