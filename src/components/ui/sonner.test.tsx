import { act, render, screen } from '@testing-library/react'
import { toast } from 'sonner'
import { describe, expect, it } from 'vitest'
import { Toaster } from '@/components/ui/sonner'

describe('Toaster', () => {
  // The toast library arrives after the first render; nothing raised in the
  // meantime may be lost.
  it('shows a toast raised before its code had loaded, and later ones as well', async () => {
    toast('Raised at start')
    render(<Toaster />)
    expect(await screen.findByText('Raised at start')).toBeInTheDocument()

    act(() => {
      toast('Raised later')
    })
    expect(await screen.findByText('Raised later')).toBeInTheDocument()
    expect(screen.getByRole('region', { name: /^Notifications/ })).toBeInTheDocument()
  })
})
