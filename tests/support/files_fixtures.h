// Fixture builders for the file layer: FPK archives, FBX packed files,
// scrambled buffers and a temporary program folder. No game data needed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::testfx {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s);

// A scrambled copy of `data` under the scrambler's current key and
// trailer word.
Bytes Scrambled(const Bytes& data);

// Builds an FPK archive. Members are written in name order (the index
// the reader binary-searches) unless keep_order is set.
class FpkBuilder {
 public:
  explicit FpkBuilder(std::string prefix = std::string()) : prefix_(std::move(prefix)) {}
  // `name` is the record's 12-byte name (longer names are cut).
  FpkBuilder& Add(const std::string& name, const Bytes& data, uint32_t flags = 0);
  FpkBuilder& Add(const std::string& name, const std::string& text, uint32_t flags = 0) {
    return Add(name, ToBytes(text), flags);
  }
  // Stores the data scrambled and sets flag bit 0.
  FpkBuilder& AddScrambled(const std::string& name, const Bytes& plain);
  // A nested archive member (name should end in ".fpk").
  FpkBuilder& AddNested(const std::string& name, const FpkBuilder& inner) {
    return Add(name, inner.Build());
  }
  FpkBuilder& KeepOrder(bool on = true) {
    keep_order_ = on;
    return *this;
  }
  Bytes Build() const;

 private:
  struct Member {
    std::string name;
    Bytes data;
    uint32_t flags;
  };
  std::string prefix_;
  std::vector<Member> members_;
  bool keep_order_ = false;
};

// Writes an FBX stream operation by operation; Build() adds the header.
class FbxBuilder {
 public:
  FbxBuilder& Literal(uint8_t b);                  // code 0
  FbxBuilder& Run(const Bytes& literals);          // code 1 (2-257) or 3/0 (258-16641)
  FbxBuilder& Copy(uint32_t distance, uint32_t length);  // code 2 (4-35) or 3/1 (36-2083)
  FbxBuilder& Skip(uint32_t count = 0);            // code 3/3 (count 0-63 filler bytes)
  FbxBuilder& Nop();                               // code 3/2
  FbxBuilder& EndBlock() { return Skip().Skip(); }
  // `unpacked` is the size written to the header.
  Bytes Build(uint32_t unpacked, const char* ext = "BMP") const;
  Bytes Stream() const;  // the packed stream without the header

 private:
  void Op(uint32_t code, const Bytes& args);
  struct Operation {
    uint32_t code;
    Bytes args;
    bool skip;
  };
  std::vector<Operation> ops_;
};

// Packs `data` into a valid FBX file with literals and back references.
Bytes FbxPack(const Bytes& data, const char* ext = "BMP");

// A fresh folder made the program folder for the test's life.
class TempProgramFolder {
 public:
  TempProgramFolder();
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;
  const std::string& path() const { return path_; }  // UTF-8, no trailing '/'
  // `rel` uses '/' (UTF-8); folders are created as needed.
  void Write(const std::string& rel, const Bytes& data) const;
  void Write(const std::string& rel, const std::string& text) const { Write(rel, ToBytes(text)); }
  bool Exists(const std::string& rel) const;
  Bytes Read(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace kv::testfx
