#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/File_IStream.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::string temp_path(const char *name)
{
  return std::string(::testing::TempDir()) + "vireloc_bunchfiles_" + std::to_string(::getpid()) + "_" + name;
}

std::string read_all(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_all(const std::string &path, const std::string &bytes)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

template <class T>
void put(std::string &s, T v)
{
  s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// The file layout written out field by field, independently of the writer.
std::string expected_record(double S, double coasting, const std::vector<Particle> &ps)
{
  std::string s;
  put<uint64_t>(s, 5);
  s += "2.7.1";
  put(s, S);
  put(s, coasting);
  put<uint64_t>(s, ps.size());
  for (const Particle &p : ps) {
    for (double v : {p.mass, p.Q, p.N, p.x, p.xp, p.y, p.yp, p.t, p.Pc, p.S_lost})
      put(s, v);
    put<int32_t>(s, p.id);
    put<int32_t>(s, p.pdg_id);
  }
  return s;
}

// Five particles with distinct values in every stored field, one lost, one
// whose lifetime ran out, negative identifiers and a NaN with a payload (on
// the lost particle: a particle not lost must be finite to be loaded).
Bunch6d fixture()
{
  Bunch6d b(5);
  for (size_t i = 0; i < b.size(); ++i) {
    Particle &p = b.particles[i];
    const double k = double(i + 1);
    p.mass = 0.51099895 * k;
    p.Q = -1;
    p.N = 1e6 * k;
    p.x = 0.1 * k;
    p.xp = -0.2 * k;
    p.y = 0.3 * k;
    p.yp = 0.4 * k;
    p.t = 1.5 * k;
    p.Pc = 100 + k;
    p.id = int32_t(i) - 2;
    p.pdg_id = i == 3 ? -2212 : 11;
    p.Sx = 0.5;
  }
  b.particles[1].lost_at(2.25);
  b.particles[2].lifetime = 0;
  uint64_t payload = 0x7ff80000deadbeefULL;
  std::memcpy(&b.particles[1].yp, &payload, 8);
  b.S = 12.5;
  b.set_coasting(3.0);
  return b;
}

// Records made by resize have Pc = 0, which no bunch file may hold for a
// particle not lost: they get a momentum.
void give_momentum(Bunch6d &b)
{
  for (Particle &p : b.particles)
    if (p.Pc == 0)
      p.Pc = 100;
}

// The stored words of two particle records are identical, bit for bit.
bool same_stored_fields(const Particle &a, const Particle &b)
{
  const size_t stored = offsetof(Particle, S_lost) + 8;
  return std::memcmp(&a, &b, stored) == 0 && a.id == b.id && a.pdg_id == b.pdg_id;
}

}  // namespace

TEST(BunchFiles, LayoutIsByteExact)
{
  const std::string path = temp_path("layout");
  Bunch6d empty;
  empty.S = -1.0;
  ASSERT_TRUE(empty.save(path.c_str()));
  EXPECT_EQ(read_all(path).size(), 37u);
  EXPECT_EQ(read_all(path), expected_record(-1.0, 0.0, {}));

  const Bunch6d b = fixture();
  ASSERT_TRUE(b.save(path.c_str()));
  EXPECT_EQ(read_all(path), expected_record(b.S, b.coasting(), b.particles));
  EXPECT_EQ(read_all(path).size(), 37u + 88u * 5u);
  // Saving a shorter record replaces the whole file.
  ASSERT_TRUE(empty.save(path.c_str()));
  EXPECT_EQ(read_all(path).size(), 37u);
  ::unlink(path.c_str());
}

TEST(BunchFiles, RoundTripKeepsStoredFieldsAndResetsTheRest)
{
  const std::string path = temp_path("roundtrip");
  const Bunch6d b = fixture();
  ASSERT_TRUE(b.save(path.c_str()));

  // Into a fresh bunch, and into a bunch that held more particles, spins and
  // a lost list: both come back as the same fresh bunch.
  Bunch6d fresh(path);
  // A bunch whose lost list is filled as the tracking road would fill it.
  struct WithLostList : Bunch6d {
    using Bunch6d::Bunch6d;
    void lose_some() { lost_.resize(3); }
  };
  WithLostList reused_lost(100);
  reused_lost.lose_some();
  Bunch6d reused = reused_lost;
  for (Particle &p : reused.particles) {
    p.Sz = 1;
    p.lifetime = 5;
    p.anomalous_magnetic_moment = 0.001;
  }
  ASSERT_FALSE(reused.get_lost_particles().empty());
  ASSERT_TRUE(reused.load(path.c_str()));

  for (const Bunch6d *loaded : {&fresh, &reused}) {
    ASSERT_EQ(loaded->size(), b.size());
    EXPECT_EQ(loaded->S, b.S);
    EXPECT_EQ(loaded->coasting(), b.coasting());
    EXPECT_TRUE(loaded->get_lost_particles().empty());
    for (size_t i = 0; i < b.size(); ++i) {
      const Particle &p = loaded->particles[i];
      EXPECT_TRUE(same_stored_fields(p, b.particles[i])) << "particle " << i;
      EXPECT_EQ(p.lifetime, inf);
      EXPECT_EQ(p.Sx, 0.0);
      EXPECT_EQ(p.Sz, 0.0);
      EXPECT_TRUE(std::isnan(p.anomalous_magnetic_moment));
    }
    EXPECT_EQ(loaded->particles[0].id, -2);
    EXPECT_EQ(loaded->particles[3].pdg_id, -2212);
    EXPECT_EQ(loaded->particles[1].S_lost, 2.25);
    // Lifetime is not stored: the particle that had run out is good again.
    EXPECT_TRUE(loaded->particles[2].is_valid());
  }
  ::unlink(path.c_str());
}

TEST(BunchFiles, TruncatedOrCorruptFilesFailCleanly)
{
  const std::string path = temp_path("corrupt");
  const std::string good = expected_record(1.0, 0.0, fixture().particles);
  Bunch6d original = fixture();
  original.S = 99;

  std::vector<std::string> bad;
  for (size_t n : {size_t(0), size_t(4), size_t(8), size_t(12), size_t(20), size_t(36), size_t(37), size_t(37 + 87), good.size() - 1})
    bad.push_back(good.substr(0, n));
  std::string huge_count = good.substr(0, 29);
  put<uint64_t>(huge_count, uint64_t(1) << 60);
  bad.push_back(huge_count);
  std::string overflowing_count = good.substr(0, 29);
  put<uint64_t>(overflowing_count, ~uint64_t(0) / 88 + 2);  // 88 n wraps around
  bad.push_back(overflowing_count + good.substr(37));
  std::string huge_text;
  put<uint64_t>(huge_text, ~uint64_t(0));
  bad.push_back(huge_text + "2.7.1");
  // A text longer than any version text is refused even when the file holds it.
  std::string long_text;
  put<uint64_t>(long_text, 65);
  bad.push_back(long_text + std::string(65, '7') + good.substr(13));

  for (const std::string &bytes : bad) {
    write_all(path, bytes);
    Bunch6d b = original;
    bool ok = true;
    const std::string err = captured_stderr([&] { ok = b.load(path.c_str()); });
    EXPECT_FALSE(ok) << bytes.size() << " bytes";
    EXPECT_EQ(err, "error: file '" + path + "' is truncated or is not a bunch file (it holds no bunch or beam file); nothing is changed\n");
    EXPECT_EQ(b.S, 99);
    ASSERT_EQ(b.size(), original.size());
    EXPECT_TRUE(same_stored_fields(b.particles[3], original.particles[3]));
    EXPECT_EQ(b.particles[0].Sx, 0.5);
  }
  // A longer version text than the writer's is still read past.
  std::string longer;
  put<uint64_t>(longer, 9);
  longer += "2.7.1-dev";
  longer += good.substr(13);
  write_all(path, longer);
  Bunch6d b;
  EXPECT_TRUE(b.load(path.c_str()));
  EXPECT_EQ(b.size(), 5u);
  ::unlink(path.c_str());
}

// Devices and pipes have no size to check lengths against: a random length
// read from them must be refused at once, not read past for ever.
TEST(BunchFiles, NonRegularFilesAreRefusedPromptly)
{
  const auto started = std::chrono::steady_clock::now();
  Bunch6d b(3);
  bool ok = true;
  EXPECT_EQ(captured_stderr([&] { ok = b.load("/dev/urandom"); }),
            "error: file '/dev/urandom' is truncated or is not a bunch file (it holds no bunch or beam file); nothing is changed\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(b.size(), 3u);
  Beam beam;
  captured_stderr([&] { ok = beam.load("/dev/urandom"); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(beam.size(), 0u);

  // A pipe that would deliver a 2^40-byte version text without end.
  const std::string fifo = temp_path("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string chunk;
    put<uint64_t>(chunk, uint64_t(1) << 40);
    chunk += std::string(4096, '2');
    while (::write(fd, chunk.data(), chunk.size()) > 0)
      chunk.assign(4096, '2');
    ::close(fd);
  });
  captured_stderr([&] { ok = b.load(fifo.c_str()); });
  writer.join();
  std::signal(SIGPIPE, old_handler);
  ::unlink(fifo.c_str());
  EXPECT_FALSE(ok);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(BunchFiles, MissingFilesAndFailedSaves)
{
  const std::string missing = temp_path("does_not_exist");
  ::unlink(missing.c_str());
  Bunch6d b = fixture();
  bool ok = true;
  EXPECT_EQ(captured_stderr([&] { ok = b.load(missing.c_str()); }), "error: file '" + missing + "' does not exist\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(b.S, 12.5);

  Bunch6d from_missing = fixture();
  captured_stderr([&] { from_missing = Bunch6d(missing); });
  EXPECT_EQ(from_missing.size(), 0u);
  EXPECT_EQ(from_missing.S, 0.0);

  const std::string err = captured_stderr([&] { ok = b.save("/nonexistent-directory-of-vireloc/b.dat"); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.rfind("error: couldn't write file '/nonexistent-directory-of-vireloc/b.dat': ", 0), 0u) << err;
}

TEST(BunchFiles, FailedSaveKeepsThePreviousFile)
{
  const std::string path = temp_path("keep");
  Bunch6d small = fixture();
  ASSERT_TRUE(small.save(path.c_str()));
  const std::string before = read_all(path);

  // A file-size limit makes the writes of a large bunch fail part-way.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Bunch6d large(20000);
  bool ok = true;
  const std::string err = captured_stderr([&] { ok = large.save(path.c_str()); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(err.rfind("error: couldn't write file '" + path + "': ", 0), 0u) << err;
  EXPECT_EQ(read_all(path), before);
  ::unlink(path.c_str());
}

TEST(BeamFiles, TrainRoundTripAndSize)
{
  const std::string path = temp_path("train");
  Bunch6d a = fixture(), empty, c(5);
  a.resize(10);
  give_momentum(a);  // a file's particles not lost must be particles a bunch can hold
  give_momentum(c);
  empty.S = 4;
  c.S = 7;
  c.particles[2].id = -9;
  Beam beam;
  beam.append(a);
  beam.append(empty);
  beam.append(c);
  ASSERT_TRUE(beam.save(path.c_str()));
  const std::string bytes = read_all(path);
  EXPECT_EQ(bytes.size(), 21u + (37 + 880) + 37 + (37 + 440));
  std::string head;
  put<uint64_t>(head, 5);
  head += "2.7.1";
  put<uint64_t>(head, 3);
  EXPECT_EQ(bytes.substr(0, 21), head);
  EXPECT_EQ(bytes.substr(21, 37 + 880), expected_record(a.S, a.coasting(), a.particles));

  Beam back(Bunch6d(3));
  ASSERT_TRUE(back.load(path.c_str()));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].size(), 10u);
  EXPECT_EQ(back[1].size(), 0u);
  EXPECT_EQ(back[1].S, 4.0);
  EXPECT_EQ(back[2].S, 7.0);
  EXPECT_EQ(back[2].particles[2].id, -9);
  for (size_t i = 0; i < 10; ++i)
    EXPECT_TRUE(same_stored_fields(back[0].particles[i], a.particles[i]));

  // A train with a count its bytes cannot hold, or cut short, is refused.
  for (const std::string &b : {bytes.substr(0, 13) + std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8) + bytes.substr(21), bytes.substr(0, bytes.size() - 1)}) {
    write_all(path, b);
    Beam kept(a);
    bool ok = true;
    captured_stderr([&] { ok = kept.load(path.c_str()); });
    EXPECT_FALSE(ok);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].size(), 10u);
  }
  ::unlink(path.c_str());
}

namespace {

// Three good particles between two lost ones; the first record is lost.
Bunch6d dst_fixture()
{
  Bunch6d b(5);
  const double ts[5] = {0.0, 1e6, 0.0, 2.5e5, 3.0};
  for (size_t i = 0; i < 5; ++i) {
    Particle &p = b.particles[i];
    p.mass = i == 0 ? 938.2720813 : VRL::electronmass;
    p.Q = -1;
    p.N = 1;
    p.x = 1.0 + double(i);
    p.xp = 0.5 * double(i);
    p.y = -2.0 * double(i);
    p.yp = -0.25;
    p.t = ts[i];
    p.Pc = 10.0 * double(i + 1);
    p.id = int32_t(i);
  }
  b.particles[0].lost_at(0.5);
  b.particles[3].lost_at(0.7);
  return b;
}

template <class T>
T take(const std::string &s, size_t offset)
{
  T v;
  std::memcpy(&v, s.data() + offset, sizeof v);
  return v;
}

}  // namespace

TEST(DSTFiles, LayoutAndFullPrecisionPhases)
{
  const std::string path = temp_path("dst");
  const Bunch6d b = dst_fixture();
  // The phase of t = 1e6 mm/c moves by degrees if the frequency is cut to
  // six digits (1300.12), so the phases show which frequency was used.
  const double f = 1300.123456789;
  bool ok = false;
  captured_stderr([&] { ok = b.save_as_dst_file(path.c_str(), f); });
  ASSERT_TRUE(ok);
  const std::string s = read_all(path);
  ASSERT_EQ(s.size(), 31u + 48u * 3u);
  EXPECT_EQ(uint8_t(s[0]), 0xFD);
  EXPECT_EQ(s[1], 'P');
  EXPECT_EQ(take<int32_t>(s, 2), 3);
  EXPECT_EQ(take<uint64_t>(s, 6), 0u);
  EXPECT_EQ(take<double>(s, 14), f);
  EXPECT_EQ(s[22], 'T');
  size_t offset = 23;
  for (size_t i : {size_t(1), size_t(2), size_t(4)}) {
    const Particle &p = b.particles[i];
    const double phase_deg = std::fmod(f * p.t * 1000.0 * 360.0 / 299792458.0, 360.0);
    const double K = std::sqrt(p.mass * p.mass + p.Pc * p.Pc) - p.mass;
    EXPECT_DOUBLE_EQ(take<double>(s, offset + 0), p.x / 10);
    EXPECT_DOUBLE_EQ(take<double>(s, offset + 8), p.xp / 1000);
    EXPECT_DOUBLE_EQ(take<double>(s, offset + 16), p.y / 10);
    EXPECT_DOUBLE_EQ(take<double>(s, offset + 24), p.yp / 1000);
    EXPECT_NEAR(take<double>(s, offset + 32), phase_deg * M_PI / 180, 1e-9) << "particle " << i;
    EXPECT_NEAR(take<double>(s, offset + 40), K, 1e-12 * (1 + K));
    offset += 48;
  }
  // The mass of the first record, although that particle is lost.
  EXPECT_EQ(take<double>(s, offset), 938.2720813);
  ::unlink(path.c_str());
}

TEST(DSTFiles, ZeroFrequencyAndEmptyBunches)
{
  const std::string path = temp_path("dst_edge");
  ::unlink(path.c_str());
  bool ok = true;
  EXPECT_EQ(captured_stderr([&] { ok = dst_fixture().save_as_dst_file(path.c_str(), 0.0); }), "error: frequency must be != 0.0\n");
  EXPECT_FALSE(ok);
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);

  Bunch6d all_lost = dst_fixture();
  for (Particle &p : all_lost.particles)
    p.lost_at(1.0);
  captured_stderr([&] { ok = all_lost.save_as_dst_file(path.c_str(), 100.0); });
  EXPECT_TRUE(ok);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  EXPECT_EQ(captured_stderr([&] { ok = dst_fixture().save_as_dst_file("/nonexistent-directory-of-vireloc/x.dst", 100.0); }), "error: couldn't write file '/nonexistent-directory-of-vireloc/x.dst': No such file or directory\n");
  EXPECT_FALSE(ok);
  ::unlink(path.c_str());
}

TEST(SDDSFiles, HeaderRowsAndReference)
{
  const std::string path = temp_path("sdds");
  Bunch6d b = dst_fixture();
  b.S = 2.5;
  // Particle 0 has id 0 but is lost without a momentum: the centroid is the reference.
  b.particles[0].Pc = std::numeric_limits<double>::quiet_NaN();
  std::string err = captured_stderr([&] { EXPECT_TRUE(b.save_as_sdds_file(path.c_str(), "a \"quoted\" \\ text\nnext")); });
  EXPECT_EQ(err, "warning: as the beam's first particle was lost, Bunch6d::save_as_sdds_file() will use the beam centroid as reference particle.\n");
  const std::string s = read_all(path);
  const std::string D = "a \\\"quoted\\\" \\\\ text next";
  const std::string head =
      "SDDS1 \n"
      "&description text=\"" + D + "\", &end\n"
      "&parameter name=prps, format_string=%s, type=string, &end \n"
      "&parameter name=t0,symbol=t0,units=ns,description=\"reference time\", type=double, &end \n"
      "&parameter name=z0,symbol=z0,units=m,description=\"reference position\", type=double, &end \n"
      "&parameter name=p0,symbol=P0,units=MeV/c,description=\"reference momentum\", type=double, &end \n"
      "&parameter name=Q,symbol=Q,units=nC,description=\"total charge\", type=double, &end \n"
      "&column name=x,symbol=x,units=mm,description=\"horizontal position\", type=double, &end \n"
      "&column name=xp,symbol=x',units=mrad,description=\"horizontal slope\", type=double, &end \n"
      "&column name=y,symbol=y,units=mm,description=\"vertical position\", type=double, &end \n"
      "&column name=yp,symbol=y',units=mrad,description=\"vertical slope\", type=double, &end \n"
      "&column name=z,symbol=z,units=mm,description=\"longitudinal position\", type=double, &end \n"
      "&column name=E,symbol=E,units=MeV,description=\"energy\", type=double, &end \n"
      "&column name=t,symbol=t,units=s,description=\"time\", type=double, &end \n"
      "&column name=px,symbol=Px,units=MeV/c,description=\"horizontal momentum\", type=double, &end \n"
      "&column name=py,symbol=Py,units=MeV/c,description=\"vertical momentum\", type=double, &end \n"
      "&column name=pz,symbol=Pz,units=MeV/c,description=\"longitudinal momentum\", type=double, &end \n"
      "&column name=p,symbol=P,units=MeV/c,description=\"total momentum\", type=double, &end \n"
      "&column name=ID, description=\"particle index\",type=double, &end \n"
      "&data mode=ascii, &end\n"
      "! page number 1\n"
      "\"" + D + "\"\n";
  ASSERT_EQ(s.substr(0, head.size()), head);
  // Centroid of the good particles 1, 2, 4: t = (1e6 + 0 + 3) / 3, Pc = (20 + 30 + 50) / 3.
  char expected[256];
  std::snprintf(expected, sizeof expected, "%16.9e\n%16.9e\n%16.9e\n%16.9e\n         3\n", (1e6 + 3.0) / 3 / 299.792458, 2.5, 100.0 / 3,
                -3.0 / 6241509074.460763);
  EXPECT_EQ(s.substr(head.size(), std::strlen(expected)), expected);
  // The last row: particle 4, with its momentum along (xp, yp, 1000).
  const Particle &p = b.particles[4];
  const double n = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6);
  char row[512];
  std::snprintf(row, sizeof row, "%16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e %16.9e 2\n", p.x, p.xp, p.y, p.yp, 2500.0,
                std::sqrt(p.mass * p.mass + p.Pc * p.Pc), p.t / 2.99792458e11, p.Pc * p.xp / n, p.Pc * p.yp / n, p.Pc * 1000 / n, p.Pc);
  ASSERT_GE(s.size(), std::strlen(row));
  EXPECT_EQ(s.substr(s.size() - std::strlen(row)), row);

  // A good id-0 particle is the reference, without a warning; the default
  // description is repeated as the prps value.
  b.particles[0].S_lost = NaN;
  err = captured_stderr([&] { EXPECT_TRUE(b.save_as_sdds_file(path.c_str())); });
  EXPECT_EQ(err, "");
  const std::string s2 = read_all(path);
  EXPECT_NE(s2.find("! page number 1\n\"This file was created by Vireloc 2.7.1 ("), std::string::npos);
  char t0[64];
  std::snprintf(t0, sizeof t0, ")\"\n%16.9e\n", 0.0);
  EXPECT_NE(s2.find(t0), std::string::npos);
  ::unlink(path.c_str());
}

TEST(BunchFiles, StreamsOfUnknownSize)
{
  // Through a pipe the reader cannot know the size: it grows the particles as
  // the data arrives, and a record cut short still fails cleanly.
  const std::string path = temp_path("pipe");
  Bunch6d b = fixture();
  b.resize(70000);  // more than one transfer block
  give_momentum(b);
  ASSERT_TRUE(b.save(path.c_str()));
  const std::string bytes = read_all(path);
  std::string huge = bytes.substr(0, 29);
  put<uint64_t>(huge, uint64_t(1) << 60);
  for (const std::string &data : {bytes, bytes.substr(0, bytes.size() - 5), huge}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t w = ::write(fds[1], data.data() + done, data.size() - done);
        if (w <= 0)
          break;
        done += size_t(w);
      }
      ::close(fds[1]);
    });
    File_IStream is(fds[0], true);
    EXPECT_EQ(is.remaining(), IStream::unknown_size);
    Bunch6d loaded(3);
    const bool ok = bool(is >> loaded);
    is.close();
    writer.join();
    if (data.size() == bytes.size()) {
      EXPECT_TRUE(ok);
      ASSERT_EQ(loaded.size(), b.size());
      EXPECT_TRUE(same_stored_fields(loaded.particles[4], b.particles[4]));
      EXPECT_TRUE(same_stored_fields(loaded.particles[69999], b.particles[69999]));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(loaded.size(), 3u);
    }
  }
  ::unlink(path.c_str());
}
