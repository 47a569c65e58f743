// The game's one text log.
//
// Every part of the system reports through printf-style writers, each bound
// to a channel and a level. Once output is switched on, each record is
// written at once as one line of the log file in the user folder (every
// channel goes to that one file). The file of the previous run is replaced at
// the first line written. Records not in a file yet stay in memory (all of
// them while output is off or no file could be opened); of those in the file
// only a bounded tail is kept, so a run that logs every frame does not grow.
// The log is shared by the main and the sound thread and takes its own lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Time.h"

#define ENGINE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class WinFileStream;
class DataStream;

enum LogChannel : std::uint32_t {
    LogMain = 0,
    LogSystem = 1,
    LogResources = 2,
    LogErrors = 3,
    LogScript = 4,
    LogQuests = 5,
    LogDialogs = 6,
    LogAnimation = 7,
    LogScriptOutput = 8,
    LogChannelCount = 9,
};

enum LogLevel : std::uint32_t { LevelSysError = 0, LevelError = 1, LevelWarning = 2, LevelInfo = 3 };

struct LogRecord {
    std::uint32_t channel = 0;
    std::uint32_t level = 0;
    bool hasText = false;  // false: written as "INVALID MESSAGE (EXCEPTION)"
    std::string text;
    platform::LocalTime time;
};

class Log {
public:
    static constexpr std::size_t kBufferSize = 16192;
    // The tail kept of the records already in the file: at most this many
    // records, holding at most this many bytes of text (the last record is
    // kept whatever its size).
    static constexpr std::size_t kKeptRecords = 4096;
    static constexpr std::size_t kKeptTextBytes = 1 << 20;

    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void message(const char* format, ...) ENGINE_PRINTF(2, 3);
    void warning(const char* format, ...) ENGINE_PRINTF(2, 3);
    void info(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool systemError(const char* format, ...) ENGINE_PRINTF(2, 3);
    void resourceInfo(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool resourceError(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool error(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool scriptInfo(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool scriptError(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool questInfo(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool questError(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool dialogInfo(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool dialogError(const char* format, ...) ENGINE_PRINTF(2, 3);
    bool scriptPrint(const char* format, ...) ENGINE_PRINTF(2, 3);
    // The two lines under a parser's error message: the text, then a line
    // of spaces with "^" under the column (an empty line for a column below
    // 0); the caret line is never longer than the log's buffer.
    void textWithCaret(const char* text, std::int32_t column);

    // Formats and adds a record (the writers' common path).
    void addFormatted(std::uint32_t channel, std::uint32_t level, const char* format, va_list args);
    // Appends a record with the current local time, then flushes.
    void addRecord(std::uint32_t channel, std::uint32_t level, const char* text);
    // Writes the records not written yet (nothing while output is off).
    void flush();
    // Flushes, then forgets every record.
    void clear();
    // Closes the file and forgets every record. Records added later are
    // appended to the same file, never replacing it.
    void closeFiles();
    void release();

    void setOutput(bool on);
    bool outputOn() const { return outputOn_; }
    // The file the log writes to; empty until the first line opened it.
    std::string filePath() const;
    // True when the log's file could not be opened at its first line (the
    // file stays off for the run), or while lines cannot be written to it (a
    // read-only or full folder); standard error was told. After a failed
    // write the log tries again at a later record, at most once a second,
    // and once a line is written again it first says how many records were
    // lost meanwhile.
    bool fileFailed() const;
    static constexpr double kWriteRetrySeconds = 1.0;
    // Copies of the records kept in memory, oldest first.
    std::vector<LogRecord> records() const;
    std::size_t recordCount() const;
    // True when some kept record's text contains the given text.
    bool contains(const std::string& text) const;
    // The texts of the last kKeptErrors error records (levels SysError and
    // Error) of the run, oldest first; closing the files keeps them, so a
    // failed start can still say why after its release.
    static constexpr std::size_t kKeptErrors = 16;
    std::vector<std::string> recentErrors() const;

    // The lock that guards the log; the crash reporter tries it before writing.
    std::recursive_mutex& mutex() { return mutex_; }

    // Crash path. Tries the lock for at most waitMilliseconds; when it cannot
    // be had, or this thread was stopped half-way through a log operation,
    // the records this thread adds until endCrashReport go straight to the end
    // of the log file (standard error when no file is open) and are not kept,
    // so a crash never waits on the log nor touches a half-changed record
    // list. Otherwise the lock is held until endCrashReport.
    void beginCrashReport(int waitMilliseconds);
    void endCrashReport();

private:
    // Holds the lock and counts the operation as in progress.
    class Hold {
    public:
        explicit Hold(const Log& log) : log_(log) {
            log_.mutex_.lock();
            log_.busy_.fetch_add(1);
        }
        ~Hold() {
            log_.busy_.fetch_sub(1);
            log_.mutex_.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        const Log& log_;
    };

    bool writesDirect() const;
    void writeDirect(const LogRecord& record);
    void writeLine(const LogRecord& record);
    WinFileStream* mainFile();
    // Drops the oldest records beyond the kept tail; only called when every
    // record is in the open file.
    void keepTail();
    // Marks the file failed and says so on standard error, once.
    void reportFileFailure(const std::string& path);
    // A line that could not be written (partly when some of it was): the
    // record is lost and the next try waits.
    void writeFailed(bool partly);
    // Whether a write may be tried again after a failed one.
    bool retryDue() const;

    mutable std::recursive_mutex mutex_;
    mutable std::atomic<int> busy_{0};
    std::atomic<bool> direct_{false};
    std::atomic<std::thread::id> directThread_{};
    bool crashLocked_ = false;
    bool outputOn_ = false;
    std::size_t flushed_[LogChannelCount] = {};
    // Per channel: null before the first write; failed when opening failed.
    WinFileStream* files_[LogChannelCount] = {};
    bool fileFailed_ = false;  // the file could not be opened at its first line
    bool failureReported_ = false;
    // Writes failing: the records lost since, whether the file ends inside
    // a line, and when to try again (performance counter ticks).
    bool writeFailing_ = false;
    std::size_t lostRecords_ = 0;
    bool brokenLine_ = false;
    std::int64_t retryAt_ = 0;
    bool fileOpenedOnce_ = false;
    std::string filePath_;
    std::deque<LogRecord> records_;
    std::size_t keptText_ = 0;  // bytes of text in records_
    std::deque<std::string> recentErrors_;
};

// Formats into a 2,048-byte buffer and writes the text, without terminator,
// to a stream; returns the number of characters.
int streamPrintf(DataStream& stream, const char* format, ...) ENGINE_PRINTF(2, 3);
// Formats into the caller's buffer only when size is non-zero and the format
// non-empty; otherwise the buffer is unchanged.
void formatStringChecked(char* buffer, std::size_t size, const char* format, va_list args);

// A file path as log lines show it: the host's own path, with the real
// names of the folders and files that exist (the engine keeps its paths
// lower-cased and joined with '\'). An empty path stays empty.
std::string logPath(std::string_view path);

// The log of the game core; a process-wide log when none is installed.
Log& engineLog();
