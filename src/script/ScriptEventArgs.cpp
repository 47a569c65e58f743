/*
 * Builds script calls as blocks of fixed-size text slots and queues them in a ring. The factories
 * fill a block through append, slot 0 being the function; push_back copies it into a ring block,
 * takeFront lends that block out while the event runs, and recycle returns it to the spares that
 * the next push_back draws on. A lent block belongs to its taker, so posting or clearing meanwhile
 * leaves it alone.
 */
#include "script/ScriptEventArgs.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Null text leaves the field all zero. The size test keeps size - 1 from wrapping at size 0; with
// size 4, "hello" becomes "hel" and a NUL. The text must not lie in the destination, which is
// cleared before the text is read.
void copyScriptText(char* destination, std::size_t size, const char* text) {
    std::memset(destination, 0, size);
    if (!text || size == 0) return;
    const std::size_t length = strnlen(text, size - 1);
    std::memcpy(destination, text, length);
}

namespace {

constexpr std::size_t kTextSize = ScriptEventArgs::kTextSize;
constexpr char kZeroText[kTextSize] = {};

// copyScriptText for one field of the block. The field is cleared by
// copying zeros: a copy of a constant 128 bytes becomes a few vector moves,
// where a fill of them becomes a string instruction that costs as much as
// the rest of a script call.
void setText(char* field, const char* text) {
    std::memcpy(field, kZeroText, kTextSize);
    if (text) std::memcpy(field, text, strnlen(text, kTextSize - 1));
}

}  // namespace

ScriptEventArgs::ScriptEventArgs() { setText(name, nullptr); }

// A null handler still takes slot 0, as empty text, so the count is 1.
ScriptEventArgs::ScriptEventArgs(const char* handler) : ScriptEventArgs() { append(handler); }

ScriptEventArgs::ScriptEventArgs(const ScriptEventArgs& other) { copySlots(other); }

ScriptEventArgs::ScriptEventArgs(ScriptEventArgs&& other) noexcept { *this = std::move(other); }

ScriptEventArgs& ScriptEventArgs::operator=(const ScriptEventArgs& other) {
    if (this != &other) {
        copySlots(other);
        overflow_ = other.overflow_;
    }
    return *this;
}

ScriptEventArgs& ScriptEventArgs::operator=(ScriptEventArgs&& other) noexcept {
    if (this != &other) {
        copySlots(other);
        // Swapped, so that a reused block keeps a buffer rather than freeing it.
        overflow_.swap(other.overflow_);
        other.overflow_.clear();
        // The source keeps its label; its old slot bytes stay too, out of use once the count is 0.
        other.count_ = 0;
        other.flags_ = 0;
    }
    return *this;
}

void ScriptEventArgs::copySlots(const ScriptEventArgs& other) {
    std::memcpy(name, other.name, kTextSize);
    count_ = other.count_;
    flags_ = other.flags_;
    // The count passes 6 in a long block, so the loop stops at the end of the inline array. Slots
    // past the count may be uninitialised and are not copied.
    const std::size_t held = static_cast<std::size_t>(std::min(count_, kInlineSlots));
    for (std::size_t i = 0; i < held; ++i) std::memcpy(inline_[i].data(), other.inline_[i].data(), kTextSize);
}

ScriptEventArgs ScriptEventArgs::fromString(const char* handler) { return ScriptEventArgs(handler); }

ScriptEventArgs ScriptEventArgs::fromTwoStrings(const char* handler, const char* argument) {
    ScriptEventArgs args(handler);
    args.append(argument);
    return args;
}

ScriptEventArgs ScriptEventArgs::fromFourStrings(const char* handler, const char* first, const char* second,
                                                 const char* third) {
    ScriptEventArgs args(handler);
    args.append(first);
    args.append(second);
    args.append(third);
    return args;
}

void ScriptEventArgs::append(const char* text) {
    if (count_ < kInlineSlots) {
        setText(inline_[static_cast<std::size_t>(count_)].data(), text);
    } else {
        Slot slot;
        setText(slot.data(), text);
        overflow_.push_back(slot);
    }
    ++count_;
}

void ScriptEventArgs::appendFlag(bool value) {
    // Set before append, while count_ is still the new slot's index: a flag added as the third
    // slot sets bit 2.
    if (count_ < kInlineSlots) flags_ |= 1u << count_;
    append(value ? "true" : "false");
}

void ScriptEventArgs::setName(const char* label) { setText(name, label); }

std::string ScriptEventArgs::callText() const {
    if (count_ == 0) return "NULL";
    std::string text = slot(0);
    text += "(";
    for (std::int32_t i = 1; i < count_; ++i) {
        if (i > 1) text += ", ";
        // Flags go unquoted, as Lua booleans do: slots go, a and a true flag give go('a', true);
        const char* quote = isFlag(i) ? "" : "'";
        text += quote;
        text += slot(i);
        text += quote;
    }
    text += ");";
    return text;
}

ScriptEventQueue::ScriptEventQueue() = default;

ScriptEventQueue::~ScriptEventQueue() = default;

void ScriptEventQueue::push_back(const ScriptEventArgs& args) {
    if (count_ == ring_.size()) {
        std::size_t capacity = std::max<std::size_t>(ring_.size(), 1);
        while (capacity < count_ + 1) capacity *= 2;
        std::vector<std::unique_ptr<ScriptEventArgs>> grown(capacity);
        // Unrolls the ring so that the oldest event lands at 0. With capacity 4, full and head_ at
        // 3, places 3, 0, 1, 2 become 0 to 3 of a ring of 8, and the new event goes to place 4.
        for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_.swap(grown);
        head_ = 0;
    }
    std::unique_ptr<ScriptEventArgs>& slot = ring_[(head_ + count_) % ring_.size()];
    if (!spare_.empty()) {
        slot = std::move(spare_.back());
        spare_.pop_back();
        *slot = args;
    } else {
        slot = std::make_unique<ScriptEventArgs>(args);
    }
    // Counted last, so a copy that throws leaves the queue's length as it was.
    ++count_;
}

std::unique_ptr<ScriptEventArgs> ScriptEventQueue::takeFront() {
    if (count_ == 0) return nullptr;
    std::unique_ptr<ScriptEventArgs> block = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return block;
}

// After clear the ring has no places, so a block lent out before it is freed here. A kept block
// still holds its old event until push_back assigns over it.
void ScriptEventQueue::recycle(std::unique_ptr<ScriptEventArgs> block) {
    // No more spares than the ring can hold: the rest are freed.
    if (block && spare_.size() < ring_.size()) spare_.push_back(std::move(block));
}

void ScriptEventQueue::clear() {
    std::vector<std::unique_ptr<ScriptEventArgs>>().swap(ring_);
    std::vector<std::unique_ptr<ScriptEventArgs>>().swap(spare_);
    head_ = 0;
    count_ = 0;
}
