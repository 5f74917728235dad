// The memory all running CGI scripts of one server may hold of their output together, and one
// script's share of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace web {

// A counter of bytes against a fixed limit. Any thread.
class CgiOutputBudget {
  public:
    explicit CgiOutputBudget(std::size_t limit);
    CgiOutputBudget(const CgiOutputBudget&) = delete;
    CgiOutputBudget& operator=(const CgiOutputBudget&) = delete;

    // Counts `bytes` more; false (nothing counted) when the total would pass the limit.
    bool Take(std::size_t bytes);
    void Give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_acq_rel); }
    std::size_t InUse() const { return used_.load(std::memory_order_acquire); }
    std::size_t Limit() const { return limit_; }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// One script's share: what it has taken, given back (and the freed memory returned to the
// system when it was large) when the share ends. Move-only; a share without a budget is free.
class CgiOutputShare {
  public:
    CgiOutputShare() = default;
    explicit CgiOutputShare(CgiOutputBudget* budget) : budget_(budget) {}
    ~CgiOutputShare() { Release(); }
    CgiOutputShare(CgiOutputShare&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    CgiOutputShare& operator=(CgiOutputShare&& other) noexcept {
        if (this != &other) {
            Release();
            budget_ = std::exchange(other.budget_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    CgiOutputShare(const CgiOutputShare&) = delete;
    CgiOutputShare& operator=(const CgiOutputShare&) = delete;

    // Grows the share to `bytes` in all; false when the budget has no room for it.
    bool GrowTo(std::size_t bytes);
    std::size_t Bytes() const { return bytes_; }
    // Gives the share back. The memory it stood for must be freed before (see CgiRunResult).
    void Release();

  private:
    CgiOutputBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace web
