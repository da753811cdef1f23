// The list of an operator's on-screen controls, which the host shares with
// the operator under the list's lock.
#pragma once

#include <mutex>
#include <vector>

class OperatorControl;

// A lock that the host and the operators take around a shared host object.
class LockableObject {
 public:
  void ObtainLock() { mutex_.lock(); }
  void ReleaseLock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Walk and change the list only while holding its lock. It holds one
// reference to each control; when it goes, its controls leave their views.
class ControlList : public LockableObject {
 public:
  ControlList() = default;
  ~ControlList();
  ControlList(const ControlList&) = delete;
  ControlList& operator=(const ControlList&) = delete;

  // The control after `after`: the first for none, none after the last (or
  // for a control not in the list).
  OperatorControl* Next(const OperatorControl* after) const;
  // Takes over the caller's reference.
  void Append(OperatorControl* control);
  int Size() const { return static_cast<int>(controls_.size()); }

 private:
  std::vector<OperatorControl*> controls_;
};
