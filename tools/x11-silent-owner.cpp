// An X client that takes the CLIPBOARD selection and never answers anyone who asks for it, as a
// hung application (or one that does it on purpose) would: for the tests that the host is never
// held up by another client. Says "owner" on stdout each time it has taken the selection.
// Usage: x11-silent-owner [--retake <seconds>]
//   --retake  takes the selection again every so many seconds, each time a new copy

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int retakeMs = -1;
    if (argc == 3 && std::strcmp(argv[1], "--retake") == 0)
        retakeMs = static_cast<int>(std::atof(argv[2]) * 1000);
    else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--retake <seconds>]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0)
        return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "CLIPBOARD";
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t clipboard = reply->atom;
    std::free(reply);
    for (;;) {
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        std::printf("owner\n");
        std::fflush(stdout);
        // Every request is read and left unanswered.
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c))
                std::free(event);
            if (xcb_connection_has_error(c) != 0)
                return 0;
            pollfd watched{xcb_get_file_descriptor(c), POLLIN, 0};
            if (::poll(&watched, 1, retakeMs) == 0)
                break;
        }
    }
}
