// Where the message streams' text goes when a front end takes it over.
//
// Without a sink, error and warning lines go to standard error through the
// repeated-line filter, info lines and the progress bar to standard output,
// as C++ programs expect. A front end whose user reads other streams (the
// Python module: sys.stderr and sys.stdout) installs a sink; from then on
// every finished line, after the filter, goes to the sink instead.
//
// A sink may be able to write on some threads only (an interpreter needs its
// lock). Text finished on a pool worker, or on any thread where the sink is
// not writable, is held, and the next writable thread writes it, in the order
// it was finished, before its own: at its next message line, at the end of
// each parallel loop it ran, or when it asks (deliver_held_messages).
#ifndef VIRELOC_RUNTIME_MESSAGESINK_HH
#define VIRELOC_RUNTIME_MESSAGESINK_HH

#ifndef SWIG
#include <string>
#include <string_view>

class MessageSink {
public:
  enum class Channel { log, output };  // log: error and warning lines; output: info lines, progress bar
  // How the output channel shows a progress bar that is drawn again.
  enum class Redraw {
    erase_line,       // a terminal: erase the line, back to its start, draw
    carriage_return,  // a notebook's stream, which draws over the line after a carriage return
    whole_lines       // a file or a pipe: finished lines only, at a bounded rate
  };

  virtual ~MessageSink() = default;
  // Whether this thread may write now. Never asked on a pool worker.
  virtual bool writable_here() noexcept = 0;
  // Writes text (one or more whole lines, or a progress bar's drawing), on a
  // thread where writable_here() answered true; flush for a progress bar.
  virtual void write(Channel channel, std::string_view text, bool flush) noexcept = 0;
  // Asked on a writable thread before each drawing of a progress bar.
  virtual Redraw progress_redraw() noexcept = 0;
  // Columns of the terminal behind the output channel; -1 when there is none.
  virtual int output_columns() noexcept = 0;
};

namespace VRL {
// Installs the sink (nullptr: the C streams again), after writing what is
// held when this thread can. The sink must stay valid for as long as any
// thread may still be writing a message: front ends keep theirs for the life
// of the process.
void set_message_sink(MessageSink *sink);
// Writes the held text, when this thread may; cheap when nothing is held.
void deliver_held_messages();

// A mark in the sequence of error and warning lines.
unsigned long long log_mark();
// The error and warning lines finished since the mark, oldest first, each
// with its newline: repeats that the filter dropped are counted too; only
// the last few lines are kept.
std::string log_lines_since(unsigned long long mark);
}  // namespace VRL
#endif

#endif
