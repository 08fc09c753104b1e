// The player's firing acts and the interaction scan. The physics tick, the touch flags and the key
// dispatch already call into these; the projectiles, aim assist, talisman casts and the scan over
// the interactables come with the combat work, and until then each act is a quiet no-op.
#include "scripts/player/cultivator_player.h"

namespace lingxu {

void CultivatorPlayer::trigger_primary_attack() {}

void CultivatorPlayer::trigger_treasure_skill() {}

void CultivatorPlayer::trigger_treasure_ultimate() {}

void CultivatorPlayer::trigger_context_interact() {}

void CultivatorPlayer::_on_talisman_cast(const std::string& /*spell_type*/) {}

void CultivatorPlayer::_scan_nearby_interactables() {}

}  // namespace lingxu
