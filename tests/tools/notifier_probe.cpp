// Shows the completion notification for argv[1] and exits.
#include "downloader/notifier.h"

int main(int argc, char** argv) {
  velmar::notify_completed(argc > 1 ? argv[1] : "");
  return 0;
}
