#include "audio/player_state.h"

QString processingStateName(ProcessingState state) {
    switch (state) {
        case ProcessingState::idle:
            return QStringLiteral("idle");
        case ProcessingState::loading:
            return QStringLiteral("loading");
        case ProcessingState::buffering:
            return QStringLiteral("buffering");
        case ProcessingState::ready:
            return QStringLiteral("ready");
        case ProcessingState::completed:
            return QStringLiteral("completed");
    }
    return QStringLiteral("idle");
}
