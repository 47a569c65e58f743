/*
 * Turns device deltas into cursor moves and look motion, and saves and loads that state with the
 * virtual buttons. The cursor, the accumulator and the buttons hold pointers to one shared setup,
 * set by the constructor, so a changed speed counts from the next delta. Deltas are dropped while
 * their receiver is disabled; placing the cursor directly works either way.
 */
#include "input/InputVirtualDevices.h"

#include "foundation/DataStream.h"

void InputVirtualPointer::move(float mx, float my) {
    if (!enabled) return;
    const double speedX = sensitivity ? sensitivity[0] : 1.0;
    const double speedY = sensitivity ? sensitivity[1] : 1.0;
    // With a speed of 0.8, a delta of 10 moves x from 100 to 108. Without speeds the delta counts
    // in full.
    x = static_cast<float>(static_cast<double>(x) + static_cast<double>(mx) * speedX);
    y = static_cast<float>(static_cast<double>(y) + static_cast<double>(my) * speedY);
    clamp();
}

void InputVirtualPointer::clamp() {
    if (x < minX) x = minX;
    if (y < minY) y = minY;
    if (x > maxX) x = maxX;
    if (y > maxY) y = maxY;
}

void InputVirtualPointer::setLimit(float newMinX, float newMinY, float newMaxX, float newMaxY) {
    // The limits take x and y before clamp() can change them: four times -1 with the cursor at
    // (100, 100) makes every limit 100 and pins it there.
    minX = newMinX < 0.0f ? x : newMinX;
    minY = newMinY < 0.0f ? y : newMinY;
    maxX = newMaxX < 0.0f ? x : newMaxX;
    maxY = newMaxY < 0.0f ? y : newMaxY;
    clamp();
}

void InputVirtualPointer::set(float newX, float newY) {
    x = newX;
    y = newY;
    clamp();
}

void InputVirtualPointer::follow(float newX, float newY) {
    x = newX;
    y = newY;
}

void InputMotionAccumulator::addMotion(float x, float y) {
    if (!enabled) return;
    const float speedX = setup ? setup->lookSpeed[0] : 1.0f;
    const float speedY = setup ? setup->lookSpeed[1] : 1.0f;
    const float sign = setup && setup->invertLook ? -1.0f : 1.0f;
    dx += x * speedX;
    dy += y * speedY * sign;
}

void InputMotionAccumulator::addWheel(float v) {
    if (enabled) wheel += v * (setup ? setup->wheelFactor : 1.0f);
}

InputVirtualDevices::InputVirtualDevices() {
    // The stored addresses lie inside this object; a copy would still point at the first one's
    // setup, and copying is deleted.
    pointer.sensitivity = setup.cursorSpeed;
    pointer.setLimit(0.0f, 0.0f, 1024.0f, 768.0f);
    motion.setup = &setup;
    virtualButton.setup = &setup;
}

std::int32_t InputVirtualDevices::write(DataStream& s) const {
    std::int32_t total = 0;
    if (!addField(total, writeU8(s, pointer.enabled ? 1 : 0))) return total;
    for (float v : {pointer.x, pointer.y, pointer.minX, pointer.minY, pointer.maxX, pointer.maxY})
        if (!addField(total, writeF32(s, v))) return total;
    if (!addField(total, writeU8(s, motion.enabled ? 1 : 0))) return total;
    for (float v : {motion.dx, motion.dy, motion.wheel})
        if (!addField(total, writeF32(s, v))) return total;
    addField(total, virtualButton.write(s));
    return total;
}

std::int32_t InputVirtualDevices::read(DataStream& s) {
    std::int32_t total = 0;
    std::uint8_t flag = 0;
    if (!addField(total, readU8(s, flag))) return total;
    pointer.enabled = flag != 0;
    for (float* v : {&pointer.x, &pointer.y, &pointer.minX, &pointer.minY, &pointer.maxX, &pointer.maxY})
        if (!addField(total, readF32(s, *v))) return total;
    if (!addField(total, readU8(s, flag))) return total;
    motion.enabled = flag != 0;
    for (float* v : {&motion.dx, &motion.dy, &motion.wheel})
        if (!addField(total, readF32(s, *v))) return total;
    if (!addField(total, virtualButton.read(s))) return total;
    // The motion fields are read although they are dropped here, because the record holds them
    // before the buttons' part.
    motion.clear();
    virtualButton.clearValues();
    return total;
}
