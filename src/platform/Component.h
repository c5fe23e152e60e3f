#pragma once
// Ownership and removal notification between components: a component that
// keeps a reference to another asks to be told when that one goes away.

#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }

    // Asks to receive Notification(this, opRemove) when AComponent is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

protected:
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    TComponent* FOwner;
    std::vector<TComponent*> FOwned;
    std::vector<TComponent*> FNotified;  // told when this one is destroyed
    std::vector<TComponent*> FNotifying; // tell us when they are destroyed
};
