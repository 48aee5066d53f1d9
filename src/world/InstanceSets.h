// InstanceSets.h: what the instance queries find in the instance lists, kept until the lists change.
//
// instance_number, instance_find and the with-loops ask the same lists the same questions many times between two
// changes (a loop over instance_find(obj, i) from 0 to instance_number(obj)). Each answer is gathered once and kept
// under the version of the instance lists (InstanceLists_Version); the first question after a change gathers it
// again. The kept lists hold exactly what the walk they stand for would meet, in its order.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// Changes with everything an answer below depends on: an instance made, freed, destroyed, deactivated, activated,
// given another object or id; an object's instance lists, the waiting lists of the frame loop, an object's parent;
// the order of a room's active list (a depth change); another room running.
uint64_t InstanceLists_Version();
// Raised by the room lists' insertions and removals (the order of the active list is part of what -3 names).
void InstanceLists_OrderChanged();

// The instances a with-iteration over `selector` (-3 all, or an object index) visits that are neither destroyed
// nor deactivated, in its visiting order, as often as it visits them (an instance waiting for its change of object
// may be met on the object's lists and in the waiting list). Empty for a missing object or any other selector.
// instance_find(selector, n) is element n. The lists this and InstanceSets_Distinct give stay valid until the next
// call of either.
const std::vector<CInstance*>& InstanceSets_Visits(int selector);
// The same visits with each instance once (the first time it is met): the instances a with-loop runs on.
const std::vector<CInstance*>& InstanceSets_Distinct(int selector);
// instance_number for an object index: its and its descendants' instances that are neither destroyed,
// deactivated nor waiting for their change of object, with those of exactly that object waiting in the relink and
// activation lists that are neither destroyed nor deactivated, each counted once. -3: the room's active instances
// that are neither destroyed nor deactivated. 0 for a missing object.
int InstanceSets_Number(int selector);
// The running room's active instances whose object has the event (own or inherited), from the list's tail to its
// head (drawing order), as a walk of the list would meet them. Kept while InstanceSets_EventsVersion and the room stay
// the same: a walk that runs events on them checks the version after each event and, once it has changed, goes on
// along the list itself.
const std::vector<CInstance*>& InstanceSets_WithEventFromBack(int type, int subtype);
// InstanceLists_Version with the objects' events (Object_EventsVersion).
uint64_t InstanceSets_EventsVersion();
// Lets go of every kept list (the game's objects go).
void InstanceSets_Forget();
