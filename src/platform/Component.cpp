/*
 * Keeps ownership and removal-notification links as mirrored pointer lists, each FreeNotification
 * recorded on both sides, so a destructor can unlink itself from every peer. Destruction deletes
 * owned components, leaves the owner's list, notifies each component that asked, then drops itself
 * from those it watched.
 */
#include "Component.h"

#include <algorithm>

namespace {
void EraseValue(std::vector<TComponent*>& list, TComponent* value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}
} // namespace

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FOwned.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first, as they were created last.
    while (!FOwned.empty()) {
        TComponent* child = FOwned.back();
        FOwned.pop_back();
        // Cleared so the child's destructor does not erase itself from the list being emptied
        // here.
        child->FOwner = nullptr;
        delete child;
    }
    if (FOwner) EraseValue(FOwner->FOwned, this);
    std::vector<TComponent*> notified;
    notified.swap(FNotified);
    for (TComponent* peer : notified) {
        EraseValue(peer->FNotifying, this);
        peer->Notification(this, opRemove);
    }
    for (TComponent* peer : FNotifying) EraseValue(peer->FNotified, this);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    if (std::find(AComponent->FNotified.begin(), AComponent->FNotified.end(), this) !=
        AComponent->FNotified.end())
        return;
    AComponent->FNotified.push_back(this);
    FNotifying.push_back(AComponent);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    EraseValue(AComponent->FNotified, this);
    EraseValue(FNotifying, AComponent);
}

void TComponent::Notification(TComponent*, TOperation) {}
