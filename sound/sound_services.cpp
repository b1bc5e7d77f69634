// Movies are not built yet: no movie player ever runs.
#include "sound/sound.h"

namespace kv {

int32_t MovieClosing = 0;

void InitMoviePlayers() {}
void CloseAllMovies() {}
void CloseMoviePlayer(int32_t) {
  MovieClosing = 1;
  MovieClosing = 0;
}
int AnyMoviePlaying() { return 0; }
void SuspendMovies() {}
void ResumeMovies() {}
int PollMovies() { return 0; }
int AlwaysTrue() { return 1; }
int MoviePlayerOfSurface(int32_t) { return -1; }

}  // namespace kv
