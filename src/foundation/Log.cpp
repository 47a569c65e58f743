/*
 * Keeps log records in memory and writes them to one text file. The writers go through
 * addFormatted to addRecord, which stores the record and calls flush; flush hands new records to
 * writeLine, and mainFile opens the file when a line first needs it. Hold guards the shared state
 * and is taken again in nested calls, so it must allow re-entry on one thread. After
 * beginCrashReport the reporting thread either owns the lock or writes straight to the file
 * without it.
 */
#include "foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/Time.h"

namespace {

const char* const kLevelText[4] = {" SysError |", " Error    |", " Warning  |", " Info     |"};

// One record as a line of the log file.
// A line longer than the buffer is cut and still ends with CR LF.
// The message on one line: its line breaks at the start and at the end go,
// each run of them inside becomes one blank. The record keeps its text.
std::string oneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool broken = false;
    for (const char c : text) {
        // A break only marks a blank as owed, which is added when the next character comes: "a",
        // CR LF, "b", LF becomes "a b".
        if (c == '\n' || c == '\r') {
            broken = !line.empty();
            continue;
        }
        if (broken) line += ' ';
        broken = false;
        line += c;
    }
    return line;
}

std::string fileLine(const LogRecord& record) {
    const std::string stamp = formatTimeStamp(record.time);
    const char* level = kLevelText[record.level & 3];
    const std::string message = record.hasText ? oneLine(record.text) : std::string();
    const char* text = record.hasText ? message.c_str() : "INVALID MESSAGE (EXCEPTION)";
    std::string line = stamp + " " + level + " " + text + "\r\n";
    // After the resize the last two indexes are kBufferSize - 3 and kBufferSize - 2, so CR LF
    // replaces two characters of text and the length stays at the limit.
    if (line.size() > Log::kBufferSize - 1) {
        line.resize(Log::kBufferSize - 1);
        line[Log::kBufferSize - 3] = '\r';
        line[Log::kBufferSize - 2] = '\n';
    }
    return line;
}

}  // namespace

Log::Log() = default;

Log::~Log() { release(); }

#define LOG_WRITER(name, channel, level)            \
    void Log::name(const char* format, ...) {       \
        va_list args;                               \
        va_start(args, format);                     \
        addFormatted(channel, level, format, args); \
        va_end(args);                               \
    }
// Returning false lets a caller log a failure and return it in one statement.
#define LOG_WRITER_FALSE(name, channel, level)      \
    bool Log::name(const char* format, ...) {       \
        va_list args;                               \
        va_start(args, format);                     \
        addFormatted(channel, level, format, args); \
        va_end(args);                               \
        return false;                               \
    }

LOG_WRITER(message, LogMain, LevelInfo)
LOG_WRITER(warning, LogMain, LevelWarning)
LOG_WRITER(info, LogSystem, LevelInfo)
LOG_WRITER_FALSE(systemError, LogSystem, LevelSysError)
LOG_WRITER(resourceInfo, LogResources, LevelInfo)
LOG_WRITER_FALSE(resourceError, LogResources, LevelSysError)
LOG_WRITER_FALSE(error, LogErrors, LevelError)
LOG_WRITER_FALSE(scriptInfo, LogScript, LevelInfo)
LOG_WRITER_FALSE(scriptError, LogScript, LevelError)
LOG_WRITER_FALSE(questInfo, LogQuests, LevelInfo)
LOG_WRITER_FALSE(questError, LogQuests, LevelError)
LOG_WRITER_FALSE(dialogInfo, LogDialogs, LevelInfo)
LOG_WRITER_FALSE(dialogError, LogDialogs, LevelError)
LOG_WRITER_FALSE(scriptPrint, LogScriptOutput, LevelInfo)

#undef LOG_WRITER
#undef LOG_WRITER_FALSE

void Log::textWithCaret(const char* text, std::int32_t column) {
    message("%s", text ? text : "");
    if (column < 0) {
        message("%s", "");
        return;
    }
    // Leaves room for the caret and the closing NUL in addFormatted's buffer. Column 3 gives three
    // blanks, then the caret.
    const std::size_t spaces = std::min<std::size_t>(static_cast<std::size_t>(column), kBufferSize - 2);
    const std::string caret = std::string(spaces, ' ') + "^";
    message("%s", caret.c_str());
}

void Log::addFormatted(std::uint32_t channel, std::uint32_t level, const char* format, va_list args) {
    char buffer[kBufferSize];
    buffer[0] = 0;
    if (format) std::vsnprintf(buffer, sizeof(buffer), format, args);
    addRecord(channel, level, buffer);
}

void Log::addRecord(std::uint32_t channel, std::uint32_t level, const char* text) {
    LogRecord record;
    record.channel = channel < LogChannelCount ? channel : LogMain;
    record.level = level < 4 ? level : LevelInfo;
    record.hasText = text && text[0];
    if (record.hasText) record.text = text;
    record.time = platform::localTime();
    // Checked before Hold: during a crash report the lock may belong to a thread that will not let
    // go, and waiting for it would hang the report.
    if (writesDirect()) {
        writeDirect(record);
        return;
    }
    Hold hold(*this);
    if (record.level <= LevelError) {
        // The newest errors live apart from the records, so clear, closeFiles and keepTail do not
        // drop them.
        if (recentErrors_.size() == kKeptErrors) recentErrors_.pop_front();
        recentErrors_.push_back(record.text);
    }
    // Counted before the move below, after which the record's text can no longer be relied on.
    keptText_ += record.text.size();
    records_.push_back(std::move(record));
    flush();
}

void Log::flush() {
    if (writesDirect()) return;
    Hold hold(*this);
    // With output off the marks stay put, so setOutput(true) still writes these records.
    if (!outputOn_) return;
    // Records of all channels go to the main file; for the other channels only the mark moves on.
    // It moves even when a line could not be written, so that line is not tried again.
    for (std::uint32_t c = 0; c < LogChannelCount; ++c) {
        if (c == LogMain) {
            for (std::size_t i = flushed_[c]; i < records_.size(); ++i) writeLine(records_[i]);
        }
        flushed_[c] = records_.size();
    }
    if (files_[LogMain]) keepTail();
}

// Runs after flush has passed every record, so none dropped here is still waiting. Dropping shifts
// the indexes, hence the marks are set to the new size. One record stays even if its text alone is
// over the limit.
void Log::keepTail() {
    while (records_.size() > kKeptRecords || (records_.size() > 1 && keptText_ > kKeptTextBytes)) {
        keptText_ -= records_.front().text.size();
        records_.pop_front();
    }
    for (auto& n : flushed_) n = records_.size();
}

WinFileStream* Log::mainFile() {
    if (files_[LogMain]) return files_[LogMain];
    if (fileFailed_) return nullptr;
    if (fileOpenedOnce_) {
        // Reopened after closeFiles: append, never replace the run's file. A
        // file that cannot be opened again is tried again as a failed write.
        files_[LogMain] = WinFileStream::open(filePath_, platform::GENERIC_WRITE, 0, platform::OPEN_ALWAYS);
        if (!files_[LogMain]) {
            writeFailed(false);
            return nullptr;
        }
        files_[LogMain]->setPosition(files_[LogMain]->size());
        return files_[LogMain];
    }
    const std::string path = gameCore.paths ? gameCore.paths->get(PathLogFile) : std::string();
    // Having no path is not marked as a failure; the next line asks again.
    if (path.empty()) return nullptr;
    if (fileExists(path)) platform::deleteFile(path);
    ensurePathFolders(path);
    files_[LogMain] = WinFileStream::open(path, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS);
    if (!files_[LogMain]) {
        reportFileFailure(path);
        return nullptr;
    }
    filePath_ = path;
    fileOpenedOnce_ = true;
    streamPrintf(*files_[LogMain], "Source from [%s]\r\n\r\n\r\n", logPath(path).c_str());
    return files_[LogMain];
}

void Log::writeLine(const LogRecord& record) {
    if (writeFailing_ && !retryDue()) {
        ++lostRecords_;
        return;
    }
    WinFileStream* file = mainFile();
    if (!file) {
        if (writeFailing_) ++lostRecords_;
        return;
    }
    std::string line = fileLine(record);
    if (writeFailing_) {
        // Written again: first what was lost, on a line of its own.
        LogRecord lost;
        lost.level = LevelWarning;
        lost.hasText = true;
        lost.text = std::to_string(lostRecords_) + " log record(s) lost: the log could not be written";
        lost.time = platform::localTime();
        // A line cut off in the file is ended first. The note and the new line go out in one
        // write, and the failure state is cleared only when all of it is written.
        line = (brokenLine_ ? "\r\n" : "") + fileLine(lost) + line;
    }
    const std::int32_t written = file->write(line.data(), static_cast<std::int32_t>(line.size()));
    if (written != static_cast<std::int32_t>(line.size())) {
        writeFailed(written > 0);
        return;
    }
    writeFailing_ = false;
    lostRecords_ = 0;
    brokenLine_ = false;
}

void Log::writeFailed(bool partly) {
    ++lostRecords_;
    brokenLine_ = brokenLine_ || partly;
    // Now plus the wait in counter ticks: 2 seconds at 1000 ticks a second would add 2000.
    retryAt_ = platform::performanceCounter() +
               static_cast<std::int64_t>(kWriteRetrySeconds * static_cast<double>(platform::performanceFrequency()));
    // Standard error hears once of each spell of failures, not of each line.
    if (writeFailing_) return;
    writeFailing_ = true;
    std::fprintf(stderr, "Can't write the log to [%s]: its folder is read-only or full\n", logPath(filePath_).c_str());
}

bool Log::retryDue() const { return platform::performanceCounter() - retryAt_ >= 0; }

void Log::reportFileFailure(const std::string& path) {
    fileFailed_ = true;
    if (failureReported_) return;
    failureReported_ = true;
    // Nothing else would tell: the log itself cannot hold the message.
    std::fprintf(stderr, "Can't write the log to [%s]: its folder is read-only or full\n", logPath(path).c_str());
}

bool Log::fileFailed() const {
    Hold hold(*this);
    // A failed first opening lasts for good; a spell of failed writes ends with the next whole
    // write.
    return fileFailed_ || writeFailing_;
}

bool Log::writesDirect() const {
    return direct_.load() && directThread_.load() == std::this_thread::get_id();
}

// Takes no lock and opens a handle of its own, closed after each line. Without a file, or if the
// line is not written whole, the line goes to standard error.
void Log::writeDirect(const LogRecord& record) {
    const std::string line = fileLine(record);
    // The path is set once, before the first line; it is not changed after.
    if (fileOpenedOnce_ && !filePath_.empty()) {
        platform::FileHandle file = platform::openFile(filePath_, platform::GENERIC_WRITE, platform::OPEN_ALWAYS);
        if (file) {
            platform::seekFile(file, 0, platform::SeekOrigin::End);
            const bool written = platform::writeFile(file, line.data(), static_cast<std::int64_t>(line.size())) ==
                                 static_cast<std::int64_t>(line.size());
            platform::closeFile(file);
            if (written) return;
        }
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Tries the lock once, then again after each sleep: a wait of 5 makes up to six tries. The lock
// alone is not enough: unless busy_ is zero too, it is given back and this thread writes directly.
// On success the lock is kept until endCrashReport, which must run on the same thread.
void Log::beginCrashReport(int waitMilliseconds) {
    bool locked = false;
    for (int waited = 0;; ++waited) {
        if (mutex_.try_lock()) {
            locked = true;
            break;
        }
        if (waited >= waitMilliseconds) break;
        platform::sleepMilliseconds(1);
    }
    if (locked && busy_.load() == 0) {
        crashLocked_ = true;
        return;
    }
    if (locked) mutex_.unlock();
    // The thread is stored before the flag, so nobody sees direct_ set by this call with an older
    // thread id.
    directThread_.store(std::this_thread::get_id());
    direct_.store(true);
}

void Log::endCrashReport() {
    if (writesDirect()) {
        direct_.store(false);
        return;
    }
    if (!crashLocked_) return;
    flush();
    crashLocked_ = false;
    mutex_.unlock();
}

void Log::clear() {
    Hold hold(*this);
    // Writes what is pending before it is dropped; with output off nothing is written and the
    // records are simply gone.
    flush();
    records_.clear();
    keptText_ = 0;
    for (auto& n : flushed_) n = 0;
}

// Drops the records without writing them, which is why release calls clear first. The next line
// written reopens the file through mainFile and appends.
void Log::closeFiles() {
    Hold hold(*this);
    for (auto& file : files_) {
        delete file;
        file = nullptr;
    }
    records_.clear();
    keptText_ = 0;
    for (auto& n : flushed_) n = 0;
}

void Log::release() {
    Hold hold(*this);
    clear();
    closeFiles();
    records_.shrink_to_fit();
}

void Log::setOutput(bool on) {
    Hold hold(*this);
    outputOn_ = on;
    if (on) flush();
}

std::string Log::filePath() const {
    Hold hold(*this);
    return filePath_;
}

std::vector<LogRecord> Log::records() const {
    Hold hold(*this);
    return {records_.begin(), records_.end()};
}

std::vector<std::string> Log::recentErrors() const {
    Hold hold(*this);
    return {recentErrors_.begin(), recentErrors_.end()};
}

std::size_t Log::recordCount() const {
    Hold hold(*this);
    return records_.size();
}

// Searches only the records still kept, not older ones that keepTail dropped.
bool Log::contains(const std::string& text) const {
    Hold hold(*this);
    for (const auto& r : records_)
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

std::string logPath(std::string_view path) { return path.empty() ? std::string() : platform::hostPath(path); }

// Text past 2047 bytes is cut. The result is the length formatted, not what the stream took.
int streamPrintf(DataStream& stream, const char* format, ...) {
    char buffer[2048] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    const int n = static_cast<int>(std::strlen(buffer));
    stream.write(buffer, n);
    return n;
}

// With a null or empty format the buffer keeps its old content, so the caller cannot count on it
// being terminated here.
void formatStringChecked(char* buffer, std::size_t size, const char* format, va_list args) {
    if (!buffer || size == 0 || !format || !format[0]) return;
    std::vsnprintf(buffer, size, format, args);
}

// While gameCore has no log, lines go to one built on first use, which keeps its own records.
Log& engineLog() {
    if (gameCore.log) return *gameCore.log;
    static Log fallback;
    return fallback;
}
