#pragma once
// A shape placed in the world as its actor draws it, for drawing several actors' shapes as one.
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

namespace utility {

// `shape` moved by the actor's matrix (itself when that is the identity).
inline vtkSmartPointer<vtkPolyData> placedShape(vtkPolyData* shape, vtkActor* actor) {
  if (actor->GetIsIdentity()) return shape;
  auto place = vtkSmartPointer<vtkTransform>::New();
  place->SetMatrix(actor->GetMatrix());
  auto placed = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  placed->SetInputData(shape);
  placed->SetTransform(place);
  placed->Update();
  return placed->GetOutput();
}

}  // namespace utility
