// The children tab of the admin page: add, edit and remove a child behind the parent PIN, and choose
// the current child.
import { ref } from 'vue'
import { messageOf } from '@/core/apiError'
import { useParentPin } from '@/core/parentPin/useParentPin'
import { createChild, deleteChild, updateChild, type ChildRow } from '@/core/data/repo'
import { useChildren } from '@/core/data/repo/useChildren'
import { childFields, childFormFrom, emptyChildForm, type ChildForm } from './adminRules'

export function useAdminChildren(onError: (text: string) => void) {
  const { children, currentId, select, load } = useChildren()
  const pin = useParentPin()
  const addingChild = ref(false)
  const editingChildId = ref('')
  const formInitial = ref<ChildForm>(emptyChildForm())
  const busy = ref(false)
  const now = new Date()

  async function startAdd() {
    if (!(await pin.requireUnlock('宝贝编辑'))) return
    formInitial.value = emptyChildForm()
    editingChildId.value = ''
    addingChild.value = true
  }

  async function startEdit(child: ChildRow) {
    if (!(await pin.requireUnlock('宝贝编辑'))) return
    formInitial.value = childFormFrom(child)
    addingChild.value = false
    editingChildId.value = child.id
  }

  function closeForms() {
    addingChild.value = false
    editingChildId.value = ''
  }

  async function save(form: ChildForm) {
    onError('')
    const adding = !editingChildId.value
    const fields = childFields(form, adding)
    if (typeof fields === 'string') return onError(fields)
    busy.value = true
    try {
      if (adding) await createChild(fields)
      else await updateChild(editingChildId.value, fields)
      closeForms()
      await load(true)
    } catch (e) {
      onError(messageOf(e, '保存失败'))
    } finally {
      busy.value = false
    }
  }

  async function remove(child: ChildRow) {
    if (!(await pin.requireUnlock('宝贝编辑'))) return
    if (!window.confirm(`确定删除「${child.name}」吗？其课表和历史记录会保留但不再显示。`)) return
    try {
      await deleteChild(child.id)
      if (editingChildId.value === child.id) closeForms()
      await load(true)
    } catch (e) {
      onError(messageOf(e, '删除失败'))
    }
  }

  return { children, currentId, select, pin, addingChild, editingChildId, formInitial, busy, now, startAdd, startEdit, closeForms, save, remove }
}
