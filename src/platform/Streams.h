#pragma once
// Seekable byte streams: the abstract TStream, a file stream and a memory stream.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to Count bytes; gives the number read (0 at the end).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Writes Count bytes; gives the number written.
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // Gives the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t Size() = 0;
    virtual void SetSize(int64_t NewSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
    // Reads or writes exactly Count bytes, else raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);

    // A stream that keeps its bytes in memory gives them here, from its start
    // (Size() of them), to be read in place; any other gives null.
    virtual const uint8_t* InPlaceBytes() { return nullptr; }
    // A stream that keeps its bytes in memory and stands at its end appends
    // Count bytes for the caller to write in place, every one of them before
    // the stream is read, and gives their address; any other gives null.
    virtual uint8_t* ExtendInPlace(int64_t Count) {
        (void)Count;
        return nullptr;
    }
    // The stream is about to grow by some Count bytes: one that keeps its
    // bytes in memory makes room for them at once; others pass the hint over.
    virtual void ExpectGrowth(int64_t Count) { (void)Count; }

protected:
    // Raises the error of a short write; streams that know why say so.
    [[noreturn]] virtual void WriteFailed();
};

// File modes, as the platform combines them.
constexpr unsigned fmCreate = 0xFFFF;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;

class TFileStream : public TStream {
public:
    // fmCreate creates the file anew (an existing one is truncated); the open
    // modes open an existing file. Failures raise EFCreateError / EFOpenError.
    TFileStream(const std::string& FileName, unsigned Mode);
    // Takes over a descriptor opened for reading and writing; errors name the
    // file as DisplayName.
    TFileStream(int Descriptor, const std::string& DisplayName);
    // Closes without a word: a stream whose data matters is closed with Close.
    ~TFileStream() override;
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override;
    void SetSize(int64_t NewSize) override;
    // Flushes buffered data to the file; raises EWriteError when that or any
    // earlier write, seek or flush failed.
    void Flush();
    // Flushes, commits the data to the disk and closes; raises EWriteError when
    // any of it, or anything before it, failed. The stream is closed either way.
    void Close();
    const std::string& FileName() const { return FFileName; }
    // The first error this stream met (an errno value), 0 when none.
    int Error() const { return FError; }

protected:
    [[noreturn]] void WriteFailed() override;

private:
    enum LastOp { opNone, opRead, opWrite };
    void Switch(LastOp next);
    // Remembers the first failure: stdio writes its buffer out on seeks and
    // flushes, so a full disk may first show itself there.
    void Failed(int Errno);
    [[noreturn]] void RaiseError();
    std::FILE* FFile = nullptr;
    std::string FFileName;
    LastOp FLast = opNone;
    int FError = 0;
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return int64_t(FSize); }
    void SetSize(int64_t NewSize) override;
    void Clear();
    uint8_t* Memory() { return FData.get(); }
    const uint8_t* Memory() const { return FData.get(); }
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    const uint8_t* InPlaceBytes() override { return FData.get(); }
    uint8_t* ExtendInPlace(int64_t Count) override;
    void ExpectGrowth(int64_t Count) override { Reserve(int64_t(FSize) + Count); }
    // Reserves room for a stream expected to grow to Bytes.
    void Reserve(int64_t Bytes);
    // Appends Count bytes at the position (which must be the end) for the
    // caller to write in place, and gives their address; every one of them
    // must be written before the stream is read.
    uint8_t* Extend(int64_t Count);

private:
    void Grow(size_t Needed);
    // Bytes beyond FSize are not initialised: a large image written into
    // memory is not zero-filled first.
    std::unique_ptr<uint8_t[]> FData;
    size_t FSize = 0;
    size_t FCapacity = 0;
    int64_t FPosition = 0;
};

// A read-only stream over bytes owned by someone else.
class TReadOnlyMemoryStream : public TStream {
public:
    TReadOnlyMemoryStream(const void* Data, int64_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t NewSize) override;
    const uint8_t* Memory() const { return FData; }
    const uint8_t* InPlaceBytes() override { return FData; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};
