#include "platform/linux/x11_pasteboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_display.h"

namespace orvix::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoAnswer = "the clipboard's owner did not answer";
constexpr const char* kConnectionLost = "the X server connection was lost";

// A small window that exists only to own the selection or receive a conversion.
Window make_hidden_window(x11::Connection& connection) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(connection.get(), connection.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &attributes);
}

// UTF-8 as Latin-1 for STRING requests; characters beyond it become '?'.
std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    if (length == 1) {
      out.push_back(static_cast<char>(c));
    } else if (length == 2 && (c & 0x1F) <= 3) {
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

// How many bytes one property change may carry on this display.
size_t max_chunk(Display* display) {
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  return std::max<size_t>(4096, static_cast<size_t>(units));  // a quarter of a request, in bytes
}

}  // namespace

struct X11Pasteboard::Impl {
  std::chrono::milliseconds answer_wait{1000};
  std::unique_ptr<x11::Connection> serve;  // used by the serving thread (and writes, under mutex)
  Window owner = None;
  std::unique_ptr<x11::Connection> reader;  // used by reads, under read_mutex
  Window receiver = None;
  int wake_fd = -1;

  mutable std::mutex mutex;
  std::optional<std::string> text;  // what we serve while we own the selection
  bool owned = false;
  bool stopping = false;

  std::mutex read_mutex;
  std::thread thread;

  // One INCR transfer in progress: the requestor deletes the property to ask for the next part.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string data;
    size_t offset = 0;
    Clock::time_point last{};
  };
  std::list<Transfer> transfers;

  void wake() const {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* display = serve->get();
    x11::Connection& c = *serve;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients leave the property out and mean the target's name.
    const Atom property = request.property != None ? request.property : request.target;

    std::optional<std::string> served;
    {
      std::lock_guard hold(mutex);
      if (owned) served = text;
    }
    const Atom utf8 = c.atom("UTF8_STRING");
    const Atom targets = c.atom("TARGETS");
    const Atom plain_utf8 = c.atom("text/plain;charset=utf-8");
    const Atom plain = c.atom("text/plain");
    const Atom text_atom = c.atom("TEXT");
    x11::ErrorTrap trap(display);
    if (served && request.selection == c.atom("CLIPBOARD")) {
      if (request.target == targets) {
        const Atom offered[] = {targets, utf8, plain_utf8, XA_STRING, text_atom, plain};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), std::size(offered));
        reply.property = property;
      } else if (request.target == utf8 || request.target == plain_utf8 || request.target == text_atom ||
                 request.target == XA_STRING || request.target == plain) {
        const bool latin1 = request.target == XA_STRING || request.target == plain;
        const std::string data = latin1 ? utf8_to_latin1(*served) : *served;
        const Atom type = request.target == text_atom ? utf8 : request.target;
        if (data.size() > max_chunk(display)) {
          // Too large for one request: announce the size and send it piece by piece.
          XSelectInput(display, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(data.size());
          XChangeProperty(display, request.requestor, property, c.atom("INCR"), 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers.push_back(Transfer{request.requestor, property, type, data, 0, Clock::now()});
        } else {
          XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        }
        reply.property = property;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    if (trap.sync() && reply.property != None && !transfers.empty() &&
        transfers.back().requestor == request.requestor) {
      transfers.pop_back();  // the requestor went away meanwhile
    }
  }

  void continue_transfer(const XPropertyEvent& event) {
    if (event.state != PropertyDelete) return;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      Display* display = serve->get();
      const size_t size = std::min(max_chunk(display), it->data.size() - it->offset);
      x11::ErrorTrap trap(display);
      XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(size));
      it->offset += size;
      it->last = Clock::now();
      const bool failed = trap.sync().has_value();
      // The zero-length part that ends the transfer has now been written.
      if (size == 0 || failed) {
        XSelectInput(display, it->requestor, NoEventMask);
        transfers.erase(it);
      }
      return;
    }
  }

  void run() {
    Display* display = serve->get();
    for (;;) {
      {
        std::lock_guard hold(mutex);
        if (stopping) return;
      }
      if (serve->dead()) {
        std::lock_guard hold(mutex);
        owned = false;
        return;
      }
      if (XPending(display) == 0) {
        pollfd fds[2] = {{serve->fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        (void)::poll(fds, 2, 1000);
        if ((fds[1].revents & POLLIN) != 0) {
          uint64_t count = 0;
          (void)!::read(wake_fd, &count, sizeof count);
        }
      }
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
        } else if (event.type == SelectionClear) {
          // A clear that a newer write of ours overtook leaves the new text in place.
          if (XGetSelectionOwner(display, serve->atom("CLIPBOARD")) == owner) continue;
          std::lock_guard hold(mutex);
          owned = false;
          text.reset();
        } else if (event.type == PropertyNotify) {
          continue_transfer(event.xproperty);
        }
      }
      // A requestor that stopped asking for the rest is given up after a while.
      const auto now = Clock::now();
      transfers.remove_if([&](const Transfer& t) { return now - t.last > std::chrono::seconds(10); });
    }
  }

  // Waits on the reader connection for an event of `type` on the receiver window.
  bool wait_for(int type, XEvent& event, Clock::time_point deadline, Atom property = None) {
    Display* display = reader->get();
    for (;;) {
      while (XPending(display) > 0) {
        XNextEvent(display, &event);
        if (event.xany.window != receiver || event.type != type) continue;
        if (type == PropertyNotify && (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)) {
          continue;
        }
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || reader->dead()) return false;
      pollfd fd{reader->fd(), POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

  // One conversion of CLIPBOARD to `target`: the text, none when the owner refuses the target,
  // or an error.
  std::expected<std::optional<std::string>, PasteboardError> convert(Atom target) {
    Display* display = reader->get();
    x11::Connection& c = *reader;
    const Atom property = c.atom("ORVIX_CLIPBOARD");
    XDeleteProperty(display, receiver, property);
    XConvertSelection(display, c.atom("CLIPBOARD"), target, property, receiver, CurrentTime);
    XFlush(display);
    const auto deadline = Clock::now() + answer_wait;
    XEvent event;
    for (;;) {
      if (!wait_for(SelectionNotify, event, deadline)) {
        return std::unexpected(PasteboardError{PasteboardError::Stage::read, reader->dead() ? kConnectionLost : kNoAnswer});
      }
      if (event.xselection.selection == c.atom("CLIPBOARD") && event.xselection.target == target) break;
    }
    if (event.xselection.property == None) return std::optional<std::string>();
    auto value = x11::read_property(display, receiver, property, AnyPropertyType, true);
    if (!value) return std::optional<std::string>();
    if (value->type != c.atom("INCR")) {
      if (value->format != 8) return std::optional<std::string>();
      return std::optional<std::string>(std::string(value->bytes.begin(), value->bytes.end()));
    }
    // Piece by piece: each deletion of the property asks for the next part; an empty one ends it.
    std::string data;
    for (;;) {
      if (!wait_for(PropertyNotify, event, Clock::now() + answer_wait, property)) {
        return std::unexpected(PasteboardError{PasteboardError::Stage::read, kNoAnswer});
      }
      auto part = x11::read_property(display, receiver, property, AnyPropertyType, true);
      XFlush(display);
      if (!part || part->bytes.empty()) break;
      data.append(part->bytes.begin(), part->bytes.end());
    }
    return std::optional<std::string>(std::move(data));
  }
};

std::expected<std::shared_ptr<X11Pasteboard>, std::string> X11Pasteboard::open(const std::string& display,
                                                                                std::chrono::milliseconds answer_wait) {
  auto serve = x11::Connection::open(display);
  if (!serve) return std::unexpected(serve.error());
  auto reader = x11::Connection::open(display);
  if (!reader) return std::unexpected(reader.error());
  auto impl = std::make_unique<Impl>();
  impl->answer_wait = answer_wait;
  impl->serve = std::move(*serve);
  impl->reader = std::move(*reader);
  impl->owner = make_hidden_window(*impl->serve);
  impl->receiver = make_hidden_window(*impl->reader);
  // Intern the atoms the serving thread uses before it starts.
  for (const char* name : {"CLIPBOARD", "UTF8_STRING", "TARGETS", "INCR", "TEXT", "text/plain", "text/plain;charset=utf-8"}) {
    (void)impl->serve->atom(name);
    (void)impl->reader->atom(name);
  }
  (void)impl->reader->atom("ORVIX_CLIPBOARD");
  XSync(impl->serve->get(), False);
  XSync(impl->reader->get(), False);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return std::unexpected(std::string("cannot create an event descriptor"));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Pasteboard::~X11Pasteboard() {
  {
    std::lock_guard hold(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->wake_fd);
}

std::expected<std::optional<std::string>, PasteboardError> X11Pasteboard::read_text() {
  std::lock_guard read_hold(impl_->read_mutex);
  Impl& s = *impl_;
  if (s.reader->dead()) return std::unexpected(PasteboardError{PasteboardError::Stage::open, kConnectionLost});
  Display* display = s.reader->get();
  const Window owner = XGetSelectionOwner(display, s.reader->atom("CLIPBOARD"));
  if (owner == None) return std::optional<std::string>();
  if (owner == s.owner) {
    std::lock_guard hold(s.mutex);
    if (s.owned) return s.text;
  }
  auto utf8 = s.convert(s.reader->atom("UTF8_STRING"));
  if (!utf8 || *utf8) return utf8;
  auto latin1 = s.convert(XA_STRING);
  if (!latin1 || !*latin1) return latin1;
  return std::optional<std::string>(x11::latin1_to_utf8(**latin1));
}

std::expected<void, PasteboardError> X11Pasteboard::write_text(const std::string& text) {
  Impl& s = *impl_;
  if (s.serve->dead()) return std::unexpected(PasteboardError{PasteboardError::Stage::open, kConnectionLost});
  {
    std::lock_guard hold(s.mutex);
    s.text = text;
    s.owned = true;
  }
  Display* display = s.serve->get();
  const Atom clipboard = s.serve->atom("CLIPBOARD");
  XSetSelectionOwner(display, clipboard, s.owner, CurrentTime);
  const bool taken = XGetSelectionOwner(display, clipboard) == s.owner;
  if (!taken) {
    std::lock_guard hold(s.mutex);
    s.owned = false;
    s.text.reset();
    return std::unexpected(PasteboardError{PasteboardError::Stage::write, "the X server did not give us the clipboard"});
  }
  s.wake();
  return {};
}

bool X11Pasteboard::owns_selection() const {
  std::lock_guard hold(impl_->mutex);
  return impl_->owned;
}

}  // namespace orvix::platform
