/*
 * Implements the exact-count read and write helpers shared by all streams, plus three streams: a
 * stdio-backed file stream, a growable memory stream and a read-only view over borrowed bytes. The
 * file stream keeps the first errno it meets and raises it later, from Flush, Close or a short
 * WriteBuffer, because stdio may only report a failed write when its buffer is written out. It
 * also remembers whether the last operation was a read or a write, so that it can insert the
 * positioning call stdio needs between the two. The memory streams keep position apart from size,
 * so the position may stand past the end.
 */
#include "Streams.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    // A short read, including one at the end of the stream, raises; a Count of zero or less reads
    // nothing and passes.
    if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    // WriteFailed is virtual so that the file stream can raise with the errno it recorded rather
    // than this generic message.
    if (Count > 0 && Write(Buffer, Count) != Count) WriteFailed();
}

void TStream::WriteFailed() { throw EWriteError("Stream write error"); }

// ---- file stream

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName) {
    // fmCreate is tested whole before the mask; its low two bits, 3, match no open mode and would
    // otherwise fall to "r+b".
    if (Mode == fmCreate) {
        FFile = std::fopen(FileName.c_str(), "w+b");
        if (!FFile) throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
    } else {
        // fmOpenWrite also opens "r+b", so the file must exist and is not truncated.
        const char* how = (Mode & 3) == fmOpenRead ? "rb" : "r+b";
        FFile = std::fopen(FileName.c_str(), how);
        if (!FFile) throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    }
    std::setvbuf(FFile, nullptr, _IOFBF, 1 << 16);
}

TFileStream::TFileStream(int Descriptor, const std::string& DisplayName) : FFileName(DisplayName) {
    const int flags = ::fcntl(Descriptor, F_GETFL);
    // A write-only descriptor must get "wb", because fdopen refuses a mode the descriptor does not
    // allow; fdopen's "w" does not truncate. If fcntl fails, "w+b" is tried and fdopen reports the
    // error.
    FFile = ::fdopen(Descriptor, flags >= 0 && (flags & O_ACCMODE) == O_WRONLY ? "wb" : "w+b");
    if (!FFile) {
        const int error = errno;
        ::close(Descriptor);
        throw EFCreateError("Cannot write " + DisplayName + ": " + std::strerror(error));
    }
    std::setvbuf(FFile, nullptr, _IOFBF, 1 << 16);
}

TFileStream::~TFileStream() {
    if (FFile) std::fclose(FFile);
}

void TFileStream::Failed(int Errno) {
    // Only the first failure is kept; an errno of 0 becomes EIO, so Error() never reads 0 after a
    // failure.
    if (FError == 0) FError = Errno ? Errno : EIO;
}

void TFileStream::RaiseError() { throw EWriteError("Cannot write " + FFileName + ": " + std::strerror(FError)); }

void TFileStream::WriteFailed() {
    // errno is used only when stdio's error flag confirms the failure; otherwise the cause is
    // given as EIO.
    if (FError == 0) Failed(FFile && std::ferror(FFile) ? errno : EIO);
    RaiseError();
}

void TFileStream::Switch(LastOp next) {
    // stdio needs a positioning call between reading and writing.
    if (FLast != opNone && FLast != next && std::fseek(FFile, 0, SEEK_CUR) != 0) Failed(errno);
    FLast = next;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    Switch(opRead);
    return int64_t(std::fread(Buffer, 1, size_t(Count), FFile));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    Switch(opWrite);
    // errno is cleared so that a short fwrite which sets nothing is not blamed on a stale value.
    errno = 0;
    const size_t n = std::fwrite(Buffer, 1, size_t(Count), FFile);
    if (n != size_t(Count)) Failed(errno);
    return int64_t(n);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    // A position query leaves stdio's buffer and FLast untouched.
    if (Origin == soCurrent && Offset == 0) return int64_t(ftello(FFile));
    // A seek first writes out what stdio holds; when that fails the data is lost.
    if (fseeko(FFile, off_t(Offset), whence) != 0) {
        // A bad offset sets no error flag and is not recorded; the unchanged position is returned.
        if (std::ferror(FFile)) Failed(errno);
        return int64_t(ftello(FFile));
    }
    // After a successful seek, a read or a write may follow without another positioning call.
    FLast = opNone;
    return int64_t(ftello(FFile));
}

int64_t TFileStream::Size() {
    const off_t here = ftello(FFile);
    if (fseeko(FFile, 0, SEEK_END) != 0 && std::ferror(FFile)) Failed(errno);
    const off_t end = ftello(FFile);
    if (fseeko(FFile, here, SEEK_SET) != 0 && std::ferror(FFile)) Failed(errno);
    // Both seeks count as positioning calls, so either operation may come next.
    FLast = opNone;
    return int64_t(end);
}

void TFileStream::SetSize(int64_t NewSize) {
    // Buffered bytes are written first; written after the truncation, they would make the file
    // longer again.
    if (std::fflush(FFile) != 0) Failed(errno);
    if (ftruncate(fileno(FFile), off_t(NewSize)) != 0) {
        Failed(errno);
        // A failed truncation raises at once, unlike write errors, which wait for Flush or Close.
        RaiseError();
    }
    if (Position() > NewSize) Seek(NewSize, soBeginning);
}

void TFileStream::Flush() {
    if (std::fflush(FFile) != 0) Failed(errno);
    // The flush can succeed while an earlier write left the error flag set; its cause is then
    // unknown.
    if (FError == 0 && std::ferror(FFile)) Failed(EIO);
    if (FError) RaiseError();
}

void TFileStream::Close() {
    if (!FFile) return;
    if (std::fflush(FFile) != 0) Failed(errno);
    if (FError == 0 && std::ferror(FFile)) Failed(EIO);
    struct stat st {};
    // Devices and pipes have nothing to commit; a file's data must reach the disk.
    if (FError == 0 && ::fstat(fileno(FFile), &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fileno(FFile)) != 0)
        Failed(errno);
    if (std::fclose(FFile) != 0) Failed(errno);
    // FFile is cleared before raising, so the destructor does not close it a second time and a
    // repeated Close returns quietly.
    FFile = nullptr;
    if (FError) RaiseError();
}

// ---- memory stream

void TMemoryStream::Grow(size_t Needed) {
    if (Needed <= FCapacity) return;
    // Capacity doubles at least: with capacity 100, a need of 101 gives 200 and a need of 500
    // gives 500.
    const size_t capacity = std::max(Needed, FCapacity * 2);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
    if (FSize) std::memcpy(bytes.get(), FData.get(), FSize);
    FData = std::move(bytes);
    FCapacity = capacity;
}

void TMemoryStream::Reserve(int64_t Bytes) {
    if (Bytes > 0) Grow(size_t(Bytes));
}

uint8_t* TMemoryStream::ExtendInPlace(int64_t Count) {
    // Where Extend raises, this gives null.
    if (FPosition != int64_t(FSize) || Count < 0) return nullptr;
    return Extend(Count);
}

uint8_t* TMemoryStream::Extend(int64_t Count) {
    if (FPosition != int64_t(FSize) || Count < 0) throw EWriteError("Stream write error");
    // Grow may move the buffer, so any pointer taken earlier from Memory() or Extend is stale
    // afterwards.
    Grow(FSize + size_t(Count));
    uint8_t* tail = FData.get() + FSize;
    FSize += size_t(Count);
    FPosition = int64_t(FSize);
    return tail;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    // With FSize 10: a position of 4 and a Count of 100 read 6 bytes; a position of 12 reads 0.
    const int64_t n = std::clamp<int64_t>(int64_t(FSize) - FPosition, 0, std::max<int64_t>(Count, 0));
    if (n) std::memcpy(Buffer, FData.get() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    const size_t end = size_t(FPosition + Count);
    if (end > FSize) {
        Grow(end);
        // A gap left by seeking past the end reads as zeros.
        if (size_t(FPosition) > FSize) std::memset(FData.get() + FSize, 0, size_t(FPosition) - FSize);
        FSize = end;
    }
    std::memcpy(FData.get() + FPosition, Buffer, size_t(Count));
    FPosition = int64_t(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : int64_t(FSize);
    // Negative targets clamp to 0; a target past the end is kept.
    FPosition = std::max<int64_t>(base + Offset, 0);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    const size_t size = size_t(std::max<int64_t>(NewSize, 0));
    if (size > FSize) {
        Grow(size);
        // Unlike Extend, growth through SetSize is zero-filled.
        std::memset(FData.get() + FSize, 0, size - FSize);
    }
    FSize = size;
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
    // The buffer and its capacity are kept for reuse.
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead);
    const int64_t n = f.Size();
    // FSize is zeroed first, so Grow does not copy the old contents into a new buffer.
    FSize = 0;
    Grow(size_t(n));
    // ReadBuffer raises if the file gives fewer bytes than its size reported.
    f.ReadBuffer(FData.get(), n);
    FSize = size_t(n);
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream f(FileName, fmCreate);
    f.WriteBuffer(FData.get(), int64_t(FSize));
    // Close is called, rather than left to the destructor, so that a failed flush or fsync raises
    // EWriteError.
    f.Close();
}

// ---- read-only view

int64_t TReadOnlyMemoryStream::Read(void* Buffer, int64_t Count) {
    const int64_t n = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(Count, 0));
    if (n) std::memcpy(Buffer, FData + FPosition, size_t(n));
    FPosition += n;
    return n;
}

// Returning 0 makes WriteBuffer raise through the base WriteFailed.
int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t TReadOnlyMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
    FPosition = std::max<int64_t>(base + Offset, 0);
    return FPosition;
}

void TReadOnlyMemoryStream::SetSize(int64_t) { throw EWriteError("Stream write error"); }
